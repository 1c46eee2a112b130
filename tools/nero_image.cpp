/*
 * Turns an ISO image into a Nero image by writing its sectors as frames of the wanted size and
 * then appending a chunk chain that describes them. The chain is built in memory by small helpers
 * that append big-endian fields to a byte vector, so the order of the calls is the file layout.
 * One track record, filled in after the frames are written, feeds the cue sheet, the track table
 * and the session count, which keeps them in agreement. The footer needs the chain's own position,
 * so the frame count must be known before the chain is made.
 */
#include "nero_image.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

constexpr uint32_t USER = 2048;
constexpr uint8_t DATA_CONTROL = 0x41;  // data track, Q mode 1
constexpr uint8_t LEAD_OUT = 0xAA;
constexpr uint32_t CD_TEXT_PACK = 18;

void put_be(std::vector<uint8_t>& bytes, uint64_t value, size_t width) {
    // Counts down with the test before the decrement, since an unsigned index could never drop
    // below zero. Bits above `width` bytes are dropped: 2352 in two bytes gives 09 30.
    for (size_t i = width; i-- > 0;) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Takes exactly four characters, so `id` must have at least that many; the terminating zero is not
// written.
void put_id(std::vector<uint8_t>& bytes, const char* id) { bytes.insert(bytes.end(), id, id + 4); }

// The length field counts the data alone, not the eight bytes of id and length before it.
void put_chunk(std::vector<uint8_t>& chain, const char* id, const std::vector<uint8_t>& data) {
    put_id(chain, id);
    put_be(chain, data.size(), 4);
    chain.insert(chain.end(), data.begin(), data.end());
}

// Two decimal digits in one byte, for values up to 99: 42 gives 4 << 4 | 2 = 0x42.
uint8_t bcd(uint32_t value) { return static_cast<uint8_t>(value / 10 << 4 | value % 10); }

// One cue sheet entry: version 1 an absolute MSF (the address plus the two
// seconds before address 0), version 2 the signed address.
void put_cue_entry(std::vector<uint8_t>& data, NeroVersion version, uint8_t track, uint8_t index, int32_t lba) {
    data.push_back(DATA_CONTROL);
    data.push_back(track);
    data.push_back(index);
    data.push_back(0);
    if (version == NeroVersion::v2) {
        // The cast keeps the two's complement pattern, so the lead-in's -150 is stored as FF FF FF
        // 6A.
        put_be(data, static_cast<uint32_t>(lba), 4);
        return;
    }
    // The sum is made in signed arithmetic because the lead-in entry passes -150, which must come
    // out as frame 0.
    const auto frames = static_cast<uint32_t>(lba + static_cast<int32_t>(LEAD_IN_FRAMES));
    data.push_back(0);
    // These three bytes are plain binary, unlike the BCD track number above. Address 0 is frame
    // 150 and gives 0, 2, 0.
    data.push_back(static_cast<uint8_t>(frames / (60 * 75)));
    data.push_back(static_cast<uint8_t>(frames / 75 % 60));
    data.push_back(static_cast<uint8_t>(frames % 75));
}

// The lead-in, each track's INDEX 00 and 01, the lead-out.
std::vector<uint8_t> cue_sheet(const std::vector<NeroChainTrack>& tracks, NeroVersion version) {
    std::vector<uint8_t> data;
    put_cue_entry(data, version, 0, 0, -static_cast<int32_t>(LEAD_IN_FRAMES));
    for (size_t i = 0; i < tracks.size(); ++i) {
        const auto lba = static_cast<int32_t>(tracks[i].lba);
        // Track 1 gets a pregap of 150 frames before address 0. Later tracks have INDEX 00 and
        // INDEX 01 at the same address, which is a pregap of no length.
        put_cue_entry(data, version, bcd(static_cast<uint32_t>(i + 1)), 0, i == 0 ? -static_cast<int32_t>(LEAD_IN_FRAMES) : lba);
        put_cue_entry(data, version, bcd(static_cast<uint32_t>(i + 1)), 1, lba);
    }
    // Needs at least one track; nero_chain leaves the whole cue sheet out when there is none.
    const NeroChainTrack& last = tracks.back();
    // 0xAA goes in as it is, not through bcd(), and the address is the first one after the last
    // track.
    put_cue_entry(data, version, LEAD_OUT, 1, static_cast<int32_t>(last.lba + last.frames));
    return data;
}

// Header (its own length, catalogue number, TOC type, first and last track),
// then per track: ISRC, sector size, mode and three bytes, then the pregap
// start, INDEX 01 start and end as file offsets. No track stores a pregap.
std::vector<uint8_t> disc_at_once_table(const std::vector<NeroChainTrack>& tracks, NeroVersion version) {
    const size_t width = version == NeroVersion::v2 ? 8 : 4;
    std::vector<uint8_t> data;
    // The 22 bytes are this length field (4), the zeros (14), the TOC type (2) and two track
    // numbers. Each track adds 18 fixed bytes and three offsets, so one track makes 64 bytes in
    // version 2 and 52 in version 1. Any change to the fields below must change this sum too.
    put_be(data, 22 + tracks.size() * (18 + 3 * width), 4);
    data.insert(data.end(), 14, 0);
    put_be(data, 0, 2);
    data.push_back(1);
    data.push_back(static_cast<uint8_t>(tracks.size()));
    for (const NeroChainTrack& track : tracks) {
        data.insert(data.end(), 12, 0);
        put_be(data, track.frame_size, 2);
        data.push_back(static_cast<uint8_t>(track.mode));
        data.insert(data.end(), {0, 0, 1});
        put_be(data, track.start, width);
        // With no pregap stored, the pregap start and INDEX 01 are the same offset.
        put_be(data, track.start, width);
        // Widened before multiplying so that the product is made in 64 bits; version 1 then keeps
        // the low 32 bits. The end is exclusive, the byte after the last frame.
        put_be(data, track.start + uint64_t{track.frames} * track.frame_size, width);
    }
    return data;
}

// Per track: file offset, length, mode, start address, a zero; version 2 adds
// the length in frames.
std::vector<uint8_t> track_at_once_table(const std::vector<NeroChainTrack>& tracks, NeroVersion version) {
    // The width applies to the offset and length only, which makes an entry 20 bytes in version 1
    // and 32 in version 2.
    const size_t width = version == NeroVersion::v2 ? 8 : 4;
    std::vector<uint8_t> data;
    for (const NeroChainTrack& track : tracks) {
        put_be(data, track.start, width);
        put_be(data, uint64_t{track.frames} * track.frame_size, width);
        put_be(data, track.mode, 4);
        put_be(data, track.lba, 4);
        put_be(data, 0, 4);
        if (version == NeroVersion::v2) put_be(data, track.frames, 4);
    }
    return data;
}

// CRC-16 (x^16 + x^12 + x^5 + 1) of a CD-TEXT pack's first 16 bytes, inverted.
uint16_t cd_text_crc(const uint8_t* pack) {
    // Wider than the CRC on purpose: bits pushed past bit 15 pile up unused, because the loop
    // tests bit 15 alone and the final cast drops them.
    uint32_t crc = 0;
    for (int i = 0; i < 16; ++i) {
        crc ^= uint32_t{pack[i]} << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    return static_cast<uint16_t>(~crc);
}

// Title packs (type 0x80) of a long text, numbered in sequence.
std::vector<uint8_t> cd_text(uint32_t packs) {
    std::vector<uint8_t> data;
    const char* text = "KADRIX SAMPLE DISC ";
    for (uint32_t p = 0; p < packs; ++p) {
        // The third byte is the sequence number modulo 256, so a text of 400 packs counts 0 to 255
        // and then 0 to 143. Bytes not listed start as zero.
        uint8_t pack[CD_TEXT_PACK] = {0x80, 0, static_cast<uint8_t>(p), 0};
        // Twelve characters a pack, running on through the 19-character text and starting it again
        // at its end. Pack 1 therefore begins at character 12, the E of SAMPLE.
        for (int i = 0; i < 12; ++i) pack[4 + i] = static_cast<uint8_t>(text[(p * 12 + static_cast<uint32_t>(i)) % 19]);
        // Comes after the text is in place, since the CRC covers the four header bytes and the
        // twelve text bytes; it is stored high byte first.
        const uint16_t crc = cd_text_crc(pack);
        pack[16] = static_cast<uint8_t>(crc >> 8);
        pack[17] = static_cast<uint8_t>(crc);
        data.insert(data.end(), pack, pack + CD_TEXT_PACK);
    }
    return data;
}

std::vector<uint8_t> be32(uint32_t value) {
    std::vector<uint8_t> data;
    put_be(data, value, 4);
    return data;
}

}  // namespace

std::vector<uint8_t> nero_chain(const std::vector<NeroChainTrack>& tracks, const NeroChainOptions& options,
                                uint64_t chain_offset) {
    const bool v2 = options.version == NeroVersion::v2;
    std::vector<uint8_t> chain;
    if (options.layout == NeroLayout::disc_at_once) {
        // Without tracks there is no last track to place the lead-out after, so the cue sheet is
        // skipped while the table is still written with its header alone.
        if (!tracks.empty()) put_chunk(chain, v2 ? "CUEX" : "CUES", cue_sheet(tracks, options.version));
        put_chunk(chain, v2 ? "DAOX" : "DAOI", disc_at_once_table(tracks, options.version));
    } else {
        put_chunk(chain, v2 ? "ETN2" : "ETNF", track_at_once_table(tracks, options.version));
    }
    if (options.cd_text_packs != 0) put_chunk(chain, "CDTX", cd_text(options.cd_text_packs));
    // Exactly one of these two lines adds chunks: an empty list stands for one session holding all
    // tracks. Given counts are written as they are and are not compared with `tracks`.
    if (options.session_tracks.empty()) put_chunk(chain, "SINF", be32(static_cast<uint32_t>(tracks.size())));
    for (const uint32_t count : options.session_tracks) put_chunk(chain, "SINF", be32(count));
    if (v2) put_chunk(chain, "MTYP", be32(1));  // a CD
    put_chunk(chain, "END!", {});
    // The footer is no chunk and has no length field: an id and the chain's offset, 12 bytes in
    // version 2 and 8 in version 1, so a reader can find it from the end of the file.
    put_id(chain, v2 ? "NER5" : "NERO");
    put_be(chain, chain_offset, v2 ? 8 : 4);
    return chain;
}

// The flag matters for 2352-byte frames only; 2336 and 2448 have one mode each whatever it says.
uint32_t nero_data_mode(uint32_t frame_size, bool raw_mode2) {
    switch (frame_size) {
        case 2336: return 0x03;
        case RAW_FRAME: return raw_mode2 ? 0x06 : 0x05;
        case RAW_FRAME + SUBCHANNEL_BYTES: return 0x0F;
        default: return 0x00;
    }
}

void write_nero_image(const std::string& iso_path, const std::string& path, uint32_t frame_size,
                      const NeroChainOptions& options, bool raw_mode2) {
    std::ifstream in(iso_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + iso_path);
    std::vector<uint8_t> iso((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rounds up to whole sectors: 2049 bytes become 4096, while 2048 stay 2048. The frame loop can
    // then read a full sector each time.
    iso.resize((iso.size() + USER - 1) / USER * USER, 0);
    const auto frames = static_cast<uint32_t>(iso.size() / USER);

    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot create " + path);
    // The condition groups as (2336 or raw_mode2), so 2336-byte frames are MODE2 even when the
    // flag is false.
    const RawMode mode = frame_size == 2336 || raw_mode2 ? RawMode::mode2_form1 : RawMode::mode1;
    std::vector<uint8_t> frame(RAW_FRAME + SUBCHANNEL_BYTES), sub(SUBCHANNEL_BYTES);
    for (uint32_t lba = 0; lba < frames; ++lba) {
        const uint8_t* user = iso.data() + size_t{lba} * USER;
        if (frame_size == USER) {
            out.write(reinterpret_cast<const char*>(user), USER);
            continue;
        }
        // The full 2352 bytes are built even when fewer are stored, because the check bytes belong
        // to the whole frame.
        frame_data_sector(user, lba, mode, frame.data());
        if (frame_size == RAW_FRAME + SUBCHANNEL_BYTES) {
            FramePosition position;
            position.lba = lba;
            // The one track starts at address 0, so its relative and absolute positions are equal.
            position.relative = lba;
            subchannel_bytes(position, sub.data());
            interleave_subchannel(sub.data(), frame.data() + RAW_FRAME);
        }
        const size_t skip = frame_size == 2336 ? 16 : 0;  // MODE2 without sync and header
        out.write(reinterpret_cast<const char*>(frame.data() + skip), frame_size);
    }
    const NeroChainTrack track{nero_data_mode(frame_size, raw_mode2), frame_size, 0, frames, 0};
    // The chain follows the last frame directly, so its offset is the size of all frames.
    const std::vector<uint8_t> chain = nero_chain({track}, options, uint64_t{frames} * frame_size);
    out.write(reinterpret_cast<const char*>(chain.data()), static_cast<std::streamsize>(chain.size()));
    // Closed before the check, so that a failure while flushing the last bytes is reported too.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<RipSet> write_nero_sets(const std::string& iso, const std::string& folder) {
    std::filesystem::create_directories(folder);
    std::vector<RipSet> sets;
    const auto add = [&](const std::string& name, uint32_t frame_size, const NeroChainOptions& options, bool raw_mode2) {
        const std::string path = folder + "/" + name + ".nrg";
        write_nero_image(iso, path, frame_size, options, raw_mode2);
        const bool mode2 = frame_size == 2336 || raw_mode2;
        // Where the user bytes begin in a stored frame: 24 in a MODE2 frame, of which 2336-byte
        // frames have lost the first 16, leaving 8.
        const uint32_t user_offset = frame_size == USER ? 0 : frame_size == 2336 ? 8 : mode2 ? 24 : 16;
        sets.push_back({name, path, frame_size, user_offset});
    };
    // Two versions, two layouts and four frame sizes make 16 images, all with MODE1 frames except
    // those of 2336 bytes.
    for (const NeroVersion version : {NeroVersion::v1, NeroVersion::v2})
        for (const NeroLayout layout : {NeroLayout::disc_at_once, NeroLayout::track_at_once})
            for (const uint32_t frame_size : {USER, 2336u, RAW_FRAME, RAW_FRAME + SUBCHANNEL_BYTES})
                add(std::string("nero-") + (version == NeroVersion::v1 ? "v1" : "v2") +
                        (layout == NeroLayout::disc_at_once ? "-dao-" : "-tao-") + std::to_string(frame_size),
                    frame_size, {version, layout, 0}, false);
    add("nero-v2-dao-2352-mode2", RAW_FRAME, {NeroVersion::v2, NeroLayout::disc_at_once, 0}, true);
    add("nero-v1-tao-2352-mode2", RAW_FRAME, {NeroVersion::v1, NeroLayout::track_at_once, 0}, true);
    // 400 packs of 18 bytes are 7200 bytes, which puts the chain over 4 KiB.
    add("nero-v2-cd-text", RAW_FRAME, {NeroVersion::v2, NeroLayout::disc_at_once, 400}, true);
    return sets;
}
