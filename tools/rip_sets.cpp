/*
 * Writes one ISO image as many kinds of disc rip, so that each format describes the same content.
 * A layout type works out where the tracks lie, a disc type built on it produces any frame from
 * its address, and the writers store ranges of these frames and then write a sheet or descriptor
 * from the same layout. Each returns the file to open, the stored frame size and where the user
 * bytes begin in a frame. Times inside sheets and disc addresses differ by 150 frames in some
 * formats, so each writer adds the lead-in only where its format counts it. The multi-session sets
 * at the end lay out their own tracks and call genisoimage.
 */
#include "rip_sets.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "raw_image.h"
#include "sample_disc.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t USER = 2048;
constexpr uint32_t PREGAP = 150;

// Where the tracks of the sample disc as a mixed-mode CD lie: the data track
// from address 0, then tracks 2 and 3 of audio, each after a pregap.
struct MixedModeLayout {
    // The one input of the layout; every other address follows from it.
    uint32_t data_frames;

    uint32_t frames() const { return mixed_mode_frames(data_frames); }
    // The address of a track's INDEX 00 (its pregap) and INDEX 01.
    uint32_t pregap_start(int track) const {
        // For tracks 2 and 3 only, since track 1 would make the factor negative. Track 2's pregap
        // starts at data_frames, and track 3's lies one pregap and one audio track further on.
        return data_frames + static_cast<uint32_t>(track - 2) * (PREGAP + SAMPLE_AUDIO_FRAMES);
    }
    uint32_t track_start(int track) const { return track == 1 ? 0 : pregap_start(track) + PREGAP; }

    // The defaults of FramePosition already say track 1, INDEX 01 and data, so the data track
    // needs only its addresses.
    FramePosition position(uint32_t lba) const {
        FramePosition at;
        at.lba = lba;
        if (lba < data_frames) {
            at.relative = lba;
            return at;
        }
        // A pregap belongs to the track it precedes, so the split is at track 3's INDEX 00 and not
        // at its INDEX 01.
        at.track = lba < pregap_start(3) ? 2 : 3;
        at.data = false;
        const uint32_t start = track_start(at.track);
        at.index = lba < start ? 0 : 1;
        // Counts down through the pregap, from 150 at its first frame to 1 at its last, then up
        // from 0 at INDEX 01.
        at.relative = lba < start ? start - lba : lba - start;
        return at;
    }
};

// The sample disc's frames: the ISO image's sectors, silence in the pregaps,
// noise in the audio tracks.
class MixedModeDisc : public MixedModeLayout {
public:
    // The division drops a partial sector, so callers pad the image to whole sectors first. The
    // image is held by reference and must outlive this object.
    MixedModeDisc(const std::vector<uint8_t>& iso, RawMode mode)
        : MixedModeLayout{static_cast<uint32_t>(iso.size() / USER)}, iso(iso), mode(mode) {}

    // The frame's 2352 bytes.
    void frame(uint32_t lba, uint8_t* out) const {
        // Bounds the read of the image: addresses from data_frames on never touch `iso`.
        if (lba < data_frames) {
            frame_data_sector(iso.data() + static_cast<size_t>(lba) * USER, lba, mode, out);
            return;
        }
        if (position(lba).index == 0) {
            std::memset(out, 0, RAW_FRAME);
            return;
        }
        // Setting the low bit keeps the state from being zero, a value xorshift would never leave.
        // Because the seed depends on the address alone, a frame has the same bytes whichever file
        // it is written to and in whatever order.
        uint32_t state = lba * 2654435761u | 1;  // xorshift, seeded by the address
        for (uint32_t i = 0; i < RAW_FRAME; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The top byte of each 32-bit state becomes one byte of sound.
            out[i] = static_cast<uint8_t>(state >> 24);
        }
    }

    const std::vector<uint8_t>& iso;
    const RawMode mode;
};

// How each frame is stored in a file.
enum class Storage { user_bytes, mode2_2336, raw, raw_with_subchannel };

uint32_t stored_size(Storage storage) {
    switch (storage) {
        case Storage::user_bytes: return USER;
        case Storage::mode2_2336: return 2336;
        case Storage::raw: return RAW_FRAME;
        case Storage::raw_with_subchannel: return RAW_FRAME + SUBCHANNEL_BYTES;
    }
    // Reached only by a value outside the enumeration.
    return RAW_FRAME;
}

// Binary mode, so line ends and frame bytes reach the file as given on every platform.
std::ofstream create(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot create " + path);
    return out;
}

// Closing flushes the buffer, so a full disk shows up in the check below and not silently in a
// destructor.
void finish(std::ofstream& out, const std::string& path) {
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Appends frames [first, end) of the disc to `out`.
void put_frames(std::ofstream& out, const MixedModeDisc& disc, uint32_t first, uint32_t end, Storage storage) {
    // Room for the largest form, a frame with its subchannel bytes; the smaller forms are slices
    // of the same buffer.
    std::vector<uint8_t> frame(RAW_FRAME + SUBCHANNEL_BYTES);
    std::vector<uint8_t> sub(SUBCHANNEL_BYTES);
    for (uint32_t lba = first; lba < end; ++lba) {
        disc.frame(lba, frame.data());
        const uint8_t* stored = frame.data();
        // The frame is always built whole and the start moved: past sync and header (16) for
        // MODE1, and past the subheader as well (24) for MODE2.
        if (storage == Storage::user_bytes) stored += disc.mode == RawMode::mode1 ? 16 : 24;
        // Drops the 12 sync and 4 header bytes, leaving 2352 - 16 = 2336.
        if (storage == Storage::mode2_2336) stored += 16;
        if (storage == Storage::raw_with_subchannel) {
            // Appended behind the frame's 2352 bytes, where the longer write picks them up.
            subchannel_bytes(disc.position(lba), sub.data());
            interleave_subchannel(sub.data(), frame.data() + RAW_FRAME);
        }
        out.write(reinterpret_cast<const char*>(stored), stored_size(storage));
    }
}

// Writes frames [first, end) of the disc into `path`.
void write_frames(const std::string& path, const MixedModeDisc& disc, uint32_t first, uint32_t end, Storage storage) {
    std::ofstream out = create(path);
    put_frames(out, disc, first, end, storage);
    finish(out, path);
}

// The .sub beside a CloneCD .img: 96 bytes a frame, channel by channel.
void write_subchannel_file(const std::string& path, const MixedModeDisc& disc) {
    std::ofstream out = create(path);
    std::vector<uint8_t> sub(SUBCHANNEL_BYTES);
    for (uint32_t lba = 0; lba < disc.frames(); ++lba) {
        // Stored without interleaving, unlike the subchannel bytes that put_frames appends.
        subchannel_bytes(disc.position(lba), sub.data());
        out.write(reinterpret_cast<const char*>(sub.data()), SUBCHANNEL_BYTES);
    }
    finish(out, path);
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out = create(path);
    out << text;
    finish(out, path);
}

// Plain decimal and no lead-in added, so callers decide what the count starts from: 150 gives
// 00:02:00.
std::string msf(uint32_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 75 / 60, frames / 75 % 60, frames % 75);
    return text;
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Adds a carriage return before every line feed, so the text must not hold CR LF already.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const char* cue_mode(RawMode mode) { return mode == RawMode::mode1 ? "MODE1/2352" : "MODE2/2352"; }
// The 12 sync and 4 header bytes, and in MODE2 another 8 of subheader.
uint32_t raw_user_offset(RawMode mode) { return mode == RawMode::mode1 ? 16 : 24; }

// One file per track, as Redump names them, with CR LF line ends.
RipSet write_cue_multi(const MixedModeDisc& disc, const std::string& folder, const std::string& name) {
    const std::string dir = folder + "/" + name, stem = "Game (Japan)";
    fs::create_directories(dir);
    std::string sheet;
    for (int track = 1; track <= 3; ++track) {
        const std::string bin = stem + " (Track " + std::to_string(track) + ").bin";
        // The audio files start at their pregap, so the three files together hold every frame of
        // the disc once.
        const uint32_t first = track == 1 ? 0 : disc.pregap_start(track);
        // Each track ends where the next one's pregap starts: track 1 at data_frames, track 2 at
        // track 3's INDEX 00, track 3 at the end of the disc.
        const uint32_t end = track == 3 ? disc.frames() : track == 1 ? disc.data_frames : disc.pregap_start(track + 1);
        write_frames(dir + "/" + bin, disc, first, end, Storage::raw);
        sheet += "FILE \"" + bin + "\" BINARY\n";
        if (track == 1) {
            sheet += std::string("  TRACK 01 ") + cue_mode(disc.mode) + "\n    INDEX 01 00:00:00\n";
        } else {
            // Times count from the start of each file, so the stored pregap puts INDEX 01 at two
            // seconds in both audio files.
            sheet += "  TRACK 0" + std::to_string(track) + " AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
        }
    }
    write_text(dir + "/" + stem + ".cue", with_crlf(sheet));
    return {name, dir + "/" + stem + ".cue", RAW_FRAME, raw_user_offset(disc.mode)};
}

// Every track in one file whose stem is not the sheet's, with the lines that
// carry nothing for reading data, LF line ends.
RipSet write_cue_single(const MixedModeDisc& disc, const std::string& folder, const std::string& name) {
    const std::string dir = folder + "/" + name;
    fs::create_directories(dir);
    // The file begins at disc address 0, so the addresses of the layout serve as times in the
    // sheet without any offset.
    write_frames(dir + "/disc image.bin", disc, 0, disc.frames(), Storage::raw);
    std::string sheet = "REM GENRE Game\nREM DATE 1996\nCATALOG 0000000000000\nPERFORMER \"KADRIX\"\n"
                        "TITLE \"Sample Disc\"\nFILE \"disc image.bin\" BINARY\n";
    sheet += std::string("  TRACK 01 ") + cue_mode(disc.mode) + "\n    TITLE \"Data\"\n    INDEX 01 00:00:00\n";
    // INDEX 00 and INDEX 01 of an audio track are 150 frames apart, and those pregap frames are in
    // the file.
    sheet += "  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 00 " + msf(disc.pregap_start(2)) + "\n    INDEX 01 " +
             msf(disc.track_start(2)) + "\n";
    sheet += "  TRACK 03 AUDIO\n    ISRC JPKDX9600003\n    INDEX 00 " + msf(disc.pregap_start(3)) +
             "\n    INDEX 01 " + msf(disc.track_start(3)) + "\n";
    write_text(dir + "/Game (Japan).cue", sheet);
    return {name, dir + "/Game (Japan).cue", RAW_FRAME, raw_user_offset(disc.mode)};
}

// A [Entry n] of the CloneCD table of contents.
std::string clonecd_entry(int entry, unsigned point, bool data, uint32_t pmin, uint32_t psec, uint32_t pframe) {
    // Turns the time back into an address: a track at 00:02:00 gives 150 - 150 = 0. The same sum
    // is applied to points 0xA0 and 0xA1, whose minute field is a track number, so 1, 0, 0 gives
    // 4350.
    const long plba = static_cast<long>((pmin * 60 + psec) * 75 + pframe) - 150;
    char text[256];
    std::snprintf(text, sizeof text,
                  "[Entry %d]\nSession=1\nPoint=0x%02x\nADR=0x01\nControl=0x%02x\nTrackNo=0\nAMin=0\nASec=0\n"
                  "AFrame=0\nALBA=-150\nZero=0\nPMin=%u\nPSec=%u\nPFrame=%u\nPLBA=%ld\n\n",
                  entry, point, data ? 4 : 0, pmin, psec, pframe, plba);
    return text;
}

RipSet write_clonecd(const MixedModeDisc& disc, const std::string& folder, const std::string& name) {
    const std::string dir = folder + "/" + name;
    fs::create_directories(dir);
    write_frames(dir + "/Game.img", disc, 0, disc.frames(), Storage::raw);
    write_subchannel_file(dir + "/Game.sub", disc);
    const bool mode2 = disc.mode == RawMode::mode2_form1;
    // The lead-out begins at the first address after the disc's frames; table of contents times
    // count the lead-in, hence the 150 added here and for the tracks below.
    const uint32_t lead_out = disc.frames() + LEAD_IN_FRAMES;
    std::string ccd = "[CloneCD]\nVersion=3\n\n[Disc]\nTocEntries=6\nSessions=1\nDataTracksScrambled=0\n"
                      "CDTextLength=0\n\n[Session 1]\nPreGapMode=" +
                      std::string(mode2 ? "2" : "1") + "\nPreGapSubC=0\n\n";
    // Point 0xA0 gives the first track and the disc type, 0x20 for a disc with MODE2 data. The
    // next two points give the last track, 3, and the lead-out time.
    ccd += clonecd_entry(0, 0xA0, true, 1, mode2 ? 0x20 : 0, 0);
    ccd += clonecd_entry(1, 0xA1, false, 3, 0, 0);
    ccd += clonecd_entry(2, 0xA2, false, lead_out / 75 / 60, lead_out / 75 % 60, lead_out % 75);
    for (int track = 1; track <= 3; ++track) {
        const uint32_t at = disc.track_start(track) + LEAD_IN_FRAMES;
        // Tracks 1 to 3 become entries 3 to 5, which with the three points above makes the six of
        // TocEntries.
        ccd += clonecd_entry(2 + track, static_cast<unsigned>(track), track == 1, at / 75 / 60, at / 75 % 60, at % 75);
    }
    // The indexes in the track sections are disc addresses in frames, not times, so no lead-in is
    // added.
    ccd += std::string("[TRACK 1]\nMODE=") + (mode2 ? "2" : "1") + "\nINDEX 1=0\n\n";
    for (int track = 2; track <= 3; ++track)
        ccd += "[TRACK " + std::to_string(track) + "]\nMODE=0\nINDEX 0=" + std::to_string(disc.pregap_start(track)) +
               "\nINDEX 1=" + std::to_string(disc.track_start(track)) + "\n\n";
    write_text(dir + "/Game.ccd", with_crlf(ccd));
    return {name, dir + "/Game.ccd", RAW_FRAME, raw_user_offset(disc.mode)};
}

// Overwrites bytes already there instead of appending, so the vector must be at its full size
// beforehand. Lowest byte first: 2352 in two bytes gives 30 09.
void put_le(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Works from the layout alone, without any frames, so a descriptor can be made for a given size.
// `frame_size` must be the one the data file is stored with, since the track offsets are computed
// from it.
std::vector<uint8_t> alcohol_descriptor(uint32_t data_frames, RawMode mode, uint32_t frame_size,
                                        const std::string& file_name) {
    const MixedModeLayout disc{data_frames};
    // The parts lie one behind the other: session at 0x58, six blocks of 80 bytes from 0x70, three
    // extra entries of 8 bytes from 0x250, footer at 0x268 and file name at 0x278. Each is found
    // through an offset stored in an earlier part, so all of them are fixed before anything is
    // written.
    constexpr size_t session = 0x58, blocks = session + 24, extras = blocks + 6 * 80, footer = extras + 3 * 8,
                     name = footer + 16;
    // One byte more than the name, left zero to end the string.
    std::vector<uint8_t> mds(name + file_name.size() + 1, 0);
    std::memcpy(mds.data(), "MEDIA DESCRIPTOR", 16);
    mds[16] = 1, mds[17] = 3;    // version 1.3
    put_le(mds, 0x12, 0, 2);     // medium: CD-ROM
    put_le(mds, 0x14, 1, 2);     // sessions
    // Where the session entry is found.
    put_le(mds, 0x50, session, 4);

    // The session begins in the pregap before address 0, stored as -150 in two's complement.
    put_le(mds, session + 0, static_cast<uint32_t>(-static_cast<int32_t>(LEAD_IN_FRAMES)), 4);
    // The end is the first address after the last frame, without the lead-in.
    put_le(mds, session + 4, disc.frames(), 4);
    put_le(mds, session + 8, 1, 2);
    mds[session + 10] = 6;  // blocks in all
    mds[session + 11] = 3;  // of which TOC points
    // First and last track of the session, 1 and 3.
    put_le(mds, session + 12, 1, 2);
    put_le(mds, session + 14, 3, 2);
    // The blocks follow the session entry directly; their number is the 6 stored above.
    put_le(mds, session + 20, blocks, 4);

    const uint32_t lead_out = disc.frames() + LEAD_IN_FRAMES;
    // Each row is a point and its three time bytes. 0xA0 holds the first track and the disc type,
    // 0xA1 the last track, and 0xA2 the lead-out as a time.
    const uint8_t points[3][4] = {{0xA0, 1, static_cast<uint8_t>(mode == RawMode::mode1 ? 0 : 0x20), 0},
                                  {0xA1, 3, 0, 0},
                                  {0xA2, static_cast<uint8_t>(lead_out / 75 / 60), static_cast<uint8_t>(lead_out / 75 % 60),
                                   static_cast<uint8_t>(lead_out % 75)}};
    // The three points take the first three blocks; fields not set here stay zero.
    for (size_t i = 0; i < 3; ++i) {
        uint8_t* block = mds.data() + blocks + i * 80;
        block[2] = 0x14;
        block[4] = points[i][0];
        block[9] = points[i][1], block[10] = points[i][2], block[11] = points[i][3];
    }
    for (int track = 1; track <= 3; ++track) {
        // Follows the three points, so track 1 takes block 3 and track 3 takes block 5.
        const size_t block = blocks + static_cast<size_t>(2 + track) * 80;
        const bool data = track == 1;
        const uint32_t start = disc.track_start(track), at = start + LEAD_IN_FRAMES;
        mds[block + 0] = data ? (mode == RawMode::mode1 ? 0xAA : 0xAC) : 0xA9;
        // Says whether each frame in the data file is followed by its 96 subchannel bytes.
        mds[block + 1] = frame_size == RAW_FRAME + SUBCHANNEL_BYTES ? 0x08 : 0x00;
        mds[block + 2] = data ? 0x14 : 0x10;
        mds[block + 4] = static_cast<uint8_t>(track);
        // Minutes, seconds and frames in plain binary, not BCD.
        mds[block + 9] = static_cast<uint8_t>(at / 75 / 60);
        mds[block + 10] = static_cast<uint8_t>(at / 75 % 60);
        mds[block + 11] = static_cast<uint8_t>(at % 75);
        const size_t extra = extras + static_cast<size_t>(track - 1) * 8;
        put_le(mds, block + 12, extra, 4);
        put_le(mds, block + 16, frame_size, 2);
        // An address without lead-in, whereas the time above counts it: track 1 has 0 here and 0,
        // 2, 0 there.
        put_le(mds, block + 36, start, 4);
        // The data file holds every frame from address 0, pregaps included, so INDEX 01 lies at
        // its address times the frame size. The product is made in 64 bits.
        put_le(mds, block + 40, static_cast<uint64_t>(start) * frame_size, 8);
        put_le(mds, block + 48, 1, 4);
        // All tracks share one footer, as they lie in one data file.
        put_le(mds, block + 52, footer, 4);
        // Pregap and length of the track; the length leaves the pregap out.
        put_le(mds, extra, PREGAP, 4);
        put_le(mds, extra + 4, data ? disc.data_frames : SAMPLE_AUDIO_FRAMES, 4);
    }
    // The footer begins with the offset of the file name.
    put_le(mds, footer, name, 4);
    std::memcpy(mds.data() + name, file_name.data(), file_name.size());
    return mds;
}

namespace {

RipSet write_alcohol(const MixedModeDisc& disc, const std::string& folder, const std::string& name, Storage storage,
                     const std::string& footer_name) {
    // The data file has the same name in each set; `footer_name` decides only how the descriptor
    // refers to it, by its full name or by a pattern.
    const std::string dir = folder + "/" + name;
    fs::create_directories(dir);
    write_frames(dir + "/Game.mdf", disc, 0, disc.frames(), storage);
    // Takes the frame size from the same `storage` that wrote the frames, which keeps offsets and
    // data in step.
    const std::vector<uint8_t> mds = alcohol_descriptor(disc.data_frames, disc.mode, stored_size(storage), footer_name);
    std::ofstream out = create(dir + "/Game.mds");
    out.write(reinterpret_cast<const char*>(mds.data()), static_cast<std::streamsize>(mds.size()));
    finish(out, dir + "/Game.mds");
    // Subchannel bytes come after the frame, so they do not move the user bytes.
    return {name, dir + "/Game.mds", stored_size(storage), raw_user_offset(disc.mode)};
}

// The data track alone in a file, as a lone raw image.
RipSet write_lone(const MixedModeDisc& disc, const std::string& folder, const std::string& name,
                  const std::string& file, Storage storage) {
    // All lone images share one folder, so it is `file`, not `name`, that must differ between
    // calls.
    const std::string dir = folder + "/raw";
    fs::create_directories(dir);
    // Stops at data_frames, leaving out the pregaps and audio tracks.
    write_frames(dir + "/" + file, disc, 0, disc.data_frames, storage);
    // A 2336-byte frame begins with the 8-byte subheader, so its user bytes start at 8.
    const uint32_t user_offset = storage == Storage::user_bytes   ? 0
                                 : storage == Storage::mode2_2336 ? 8
                                                                  : raw_user_offset(disc.mode);
    return {name, dir + "/" + file, stored_size(storage), user_offset};
}

std::vector<uint8_t> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rounds up to whole sectors with zeros: 4097 bytes become 6144, and an exact multiple stays
    // as it is.
    bytes.resize((bytes.size() + USER - 1) / USER * USER, 0);
    return bytes;
}

// The audio tracks of a .toc as cdrdao read-cd writes them: each in the same
// file after the data track's `data_bytes`, its pregap stored (START).
std::string toc_audio_tracks(const MixedModeDisc& disc, const std::string& file, uint64_t data_bytes) {
    std::string toc;
    for (int track = 2; track <= 3; ++track) {
        // Data and audio frames may differ in size in this file, so the offset cannot be the
        // address times 2352. Track 2 begins at data_bytes, and track 3 one pregap and one audio
        // track of 2352-byte frames later.
        const uint64_t offset = data_bytes + uint64_t{disc.pregap_start(track) - disc.data_frames} * RAW_FRAME;
        toc += "\n\n// Track " + std::to_string(track) + "\nTRACK AUDIO\nNO COPY\nNO PRE_EMPHASIS\nTWO_CHANNEL_AUDIO\n"
               "FILE \"" + file + "\" #" + std::to_string(offset) + " 0 " + msf(PREGAP + SAMPLE_AUDIO_FRAMES) +
               "\nSTART " + msf(PREGAP) + "\n";
    }
    return toc;
}

// cdrdao read-cd's forms: with --read-raw the data track's raw frames, else its
// user bytes (TRACK MODE1, 2048 bytes a block), then the audio tracks' frames,
// all in one file.
RipSet write_toc(const MixedModeDisc& disc, const std::string& folder, const std::string& name, bool raw) {
    const std::string dir = folder + "/" + name, file = "Game.bin";
    fs::create_directories(dir);
    const Storage storage = raw ? Storage::raw : Storage::user_bytes;
    std::ofstream out = create(dir + "/" + file);
    // The data frames go first in the chosen form and the audio frames follow raw, in the order
    // that the offsets in the .toc assume.
    put_frames(out, disc, 0, disc.data_frames, storage);
    put_frames(out, disc, disc.data_frames, disc.frames(), Storage::raw);
    finish(out, dir + "/" + file);
    // Must use the size the data frames were written with: 1000 frames take 2,048,000 bytes as
    // user data and 2,352,000 raw.
    const uint64_t data_bytes = uint64_t{disc.data_frames} * stored_size(storage);
    const bool mode1 = disc.mode == RawMode::mode1;
    std::string toc = mode1 ? "CD_ROM\n" : "CD_ROM_XA\n";
    toc += std::string("\n\n// Track 1\nTRACK ") + (!raw ? "MODE1" : mode1 ? "MODE1_RAW" : "MODE2_RAW") +
           "\nNO COPY\nDATAFILE \"" + file + "\" " + msf(disc.data_frames) + " // length in bytes: " +
           std::to_string(data_bytes) + "\n";
    toc += toc_audio_tracks(disc, file, data_bytes);
    write_text(dir + "/Game.toc", toc);
    // Without raw frames the file holds user bytes only, so they start at 0.
    return {name, dir + "/Game.toc", stored_size(storage), raw ? raw_user_offset(disc.mode) : 0};
}

}  // namespace

std::vector<RipSet> write_rip_sets(const std::string& iso_path, const std::string& folder) {
    std::ifstream in(iso_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + iso_path);
    std::vector<uint8_t> iso((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    iso.resize((iso.size() + USER - 1) / USER * USER, 0);
    fs::create_directories(folder);

    // Both discs refer to the same image and differ only in how its sectors are framed. `iso` has
    // to stay alive and unchanged until the last set is written.
    const MixedModeDisc mode1(iso, RawMode::mode1), mode2(iso, RawMode::mode2_form1);
    // A braced list is evaluated from left to right, so the sets are written and returned in this
    // order. If one throws, those before it stay on disk.
    return {
        write_cue_multi(mode1, folder, "cue-multi-mode1"),
        write_cue_multi(mode2, folder, "cue-multi-mode2"),
        write_cue_single(mode1, folder, "cue-single"),
        write_clonecd(mode2, folder, "clonecd"),
        write_alcohol(mode1, folder, "alcohol-2352", Storage::raw, "*.mdf"),
        write_alcohol(mode1, folder, "alcohol-2448", Storage::raw_with_subchannel, "Game.mdf"),
        write_lone(mode1, folder, "raw-2048", "Game.iso", Storage::user_bytes),
        write_lone(mode2, folder, "raw-2336", "Game (2336).bin", Storage::mode2_2336),
        write_lone(mode1, folder, "raw-2352-mode1", "Game (MODE1).bin", Storage::raw),
        write_lone(mode2, folder, "raw-2352-mode2", "Game (MODE2).img", Storage::raw),
        write_lone(mode1, folder, "raw-2352-iso", "Game (2352).iso", Storage::raw),
        write_lone(mode1, folder, "raw-2448", "Game (2448).mdf", Storage::raw_with_subchannel),
    };
}

std::vector<RipSet> write_toc_sets(const std::string& iso_path, const std::string& folder) {
    // Kept in a named variable because the two discs below hold references to it.
    const std::vector<uint8_t> iso = read_whole(iso_path);
    const MixedModeDisc mode1(iso, RawMode::mode1), mode2(iso, RawMode::mode2_form1);
    return {write_toc(mode1, folder, "toc-cooked", false), write_toc(mode2, folder, "toc-raw-mode2", true)};
}

namespace {

// The sectors of an image as MODE2 form 1 frames of disc addresses `first` on.
void write_session_track(const std::string& path, const std::vector<uint8_t>& image, uint32_t first) {
    std::ofstream out = create(path);
    std::vector<uint8_t> frame(RAW_FRAME);
    for (uint32_t s = 0; s < image.size() / USER; ++s) {
        // The frame headers carry disc addresses that run on from `first`, although the file
        // itself begins at byte 0. Every sector is form 1, the system area too.
        frame_data_sector(image.data() + size_t{s} * USER, first + s, RawMode::mode2_form1, frame.data());
        out.write(reinterpret_cast<const char*>(frame.data()), RAW_FRAME);
    }
    finish(out, path);
}

// One track of a descriptor of several sessions, one track a session.
struct SessionTrack {
    // Counted across the whole disc, including the gap between the sessions.
    uint32_t start_sector;  // disc address of its INDEX 01
    uint32_t frames;
    // Kept apart from the address because the gap between the sessions takes no room in the file.
    uint64_t start_offset;  // in the .mdf
};

// The .mds of a disc of one MODE2 form 1 track a session, 2352 bytes a frame,
// each session with its TOC points A0 to A2, all tracks in `file_name`.
std::vector<uint8_t> alcohol_sessions_descriptor(const std::vector<SessionTrack>& tracks, const std::string& file_name) {
    // The parts are laid out as for one session but scaled by the number of tracks, four blocks to
    // each. For two tracks the blocks start at 0x88, the extra entries at 0x308, the footer at
    // 0x318 and the name at 0x328.
    const size_t sessions = 0x58, blocks = sessions + 24 * tracks.size(), extras = blocks + 4 * 80 * tracks.size(),
                 footer = extras + 8 * tracks.size(), name = footer + 16;
    std::vector<uint8_t> mds(name + file_name.size() + 1, 0);
    std::memcpy(mds.data(), "MEDIA DESCRIPTOR", 16);
    mds[16] = 1, mds[17] = 3;
    put_le(mds, 0x14, tracks.size(), 2);
    put_le(mds, 0x50, sessions, 4);
    for (size_t i = 0; i < tracks.size(); ++i) {
        const SessionTrack& track = tracks[i];
        const size_t session = sessions + 24 * i, block = blocks + 4 * 80 * i, extra = extras + 8 * i;
        const auto number = static_cast<uint8_t>(i + 1);
        // A session starts at its track's pregap. For the first one 0 - 150 wraps around to
        // 0xFFFFFF6A, which reads as -150.
        put_le(mds, session + 0, static_cast<uint32_t>(track.start_sector - PREGAP), 4);
        put_le(mds, session + 4, track.start_sector + track.frames, 4);
        // With one track a session, the same number serves as session number and as first and last
        // track.
        put_le(mds, session + 8, number, 2);
        // Four blocks, of which three are TOC points.
        mds[session + 10] = 4, mds[session + 11] = 3;
        put_le(mds, session + 12, number, 2);
        put_le(mds, session + 14, number, 2);
        // Each session points to its own run of four blocks.
        put_le(mds, session + 20, block, 4);
        // Every session has its own lead-out, right after its track.
        const uint32_t lead_out = track.start_sector + track.frames + LEAD_IN_FRAMES;
        const uint8_t points[3][4] = {{0xA0, number, 0x20, 0}, {0xA1, number, 0, 0},
                                      {0xA2, static_cast<uint8_t>(lead_out / 75 / 60),
                                       static_cast<uint8_t>(lead_out / 75 % 60), static_cast<uint8_t>(lead_out % 75)}};
        for (size_t p = 0; p < 3; ++p) {
            mds[block + p * 80 + 2] = 0x14;
            mds[block + p * 80 + 4] = points[p][0];
            mds[block + p * 80 + 9] = points[p][1], mds[block + p * 80 + 10] = points[p][2];
            mds[block + p * 80 + 11] = points[p][3];
        }
        // The track's own block comes after the three points.
        const size_t at = block + 3 * 80;
        const uint32_t msf_at = track.start_sector + LEAD_IN_FRAMES;
        mds[at + 0] = 0xAC;  // MODE2 form 1
        mds[at + 2] = 0x14;
        mds[at + 4] = number;
        mds[at + 9] = static_cast<uint8_t>(msf_at / 75 / 60);
        mds[at + 10] = static_cast<uint8_t>(msf_at / 75 % 60);
        mds[at + 11] = static_cast<uint8_t>(msf_at % 75);
        put_le(mds, at + 12, extra, 4);
        put_le(mds, at + 16, RAW_FRAME, 2);
        // The address counts the gap while the offset below does not, so for a second session the
        // offset is less than address times frame size.
        put_le(mds, at + 36, track.start_sector, 4);
        put_le(mds, at + 40, track.start_offset, 8);
        put_le(mds, at + 48, 1, 4);
        put_le(mds, at + 52, footer, 4);
        // The first track has no pregap recorded, later ones the 150 frames that
        // second_session_start leaves before them.
        put_le(mds, extra, i == 0 ? 0 : PREGAP, 4);
        put_le(mds, extra + 4, track.frames, 4);
    }
    put_le(mds, footer, name, 4);
    std::memcpy(mds.data() + name, file_name.data(), file_name.size());
    return mds;
}

}  // namespace

// After the first session come the gap and then the pregap of the new track; the result is the
// address of its INDEX 01.
uint32_t second_session_start(uint32_t first_session_sectors) {
    return first_session_sectors + SESSION_GAP_FRAMES + PREGAP;
}

std::vector<RipSet> write_two_session_set(const std::string& disc, const std::string& flat_disc, const std::string& folder) {
    // ISO images and their source folders are made in a work folder inside the target. copy_file
    // throws when its target exists, so the copies need a work folder that does not hold them yet.
    const std::string dir = folder + "/two-sessions", work = dir + "/making";
    fs::create_directories(work + "/first");
    fs::create_directories(work + "/second");
    // The first session gets the flat disc's event archive and the second the real one, so the two
    // versions show which session a reader took the file from.
    fs::copy_file(flat_disc + "/EVEGRAPH.BIN", work + "/first/EVEGRAPH.BIN");
    for (const char* name : {"FGTGRAPH.BIN", "SD.BIN"}) fs::copy_file(disc + "/" + name, work + "/first/" + name);
    fs::copy_file(disc + "/EVEGRAPH.BIN", work + "/second/EVEGRAPH.BIN");
    // genisoimage keeps a file of the earlier session whose size and time are
    // those of the new one: the replaced archive is a day older, as it would be.
    const std::string replaced = work + "/first/EVEGRAPH.BIN";
    fs::last_write_time(replaced, fs::last_write_time(replaced) - std::chrono::hours(24));

    const std::string first_iso = work + "/first.iso", second_iso = work + "/second.iso";
    run_tool({"genisoimage", "-quiet", "-o", first_iso, work + "/first"});
    const std::vector<uint8_t> first = read_whole(first_iso);
    const auto first_frames = static_cast<uint32_t>(first.size() / USER);
    // The second image needs its start address on the command line, so the first must be built and
    // measured before it.
    const uint32_t start = second_session_start(first_frames);
    // -C gives the start of the last session and of the new one, and -M names the earlier image,
    // whose files are merged into the new directory.
    run_tool({"genisoimage", "-quiet", "-C", "0," + std::to_string(start), "-M", first_iso, "-o", second_iso,
              work + "/second"});
    const std::vector<uint8_t> second = read_whole(second_iso);
    const std::string track_1 = dir + "/Game (Track 1).bin", track_2 = dir + "/Game (Track 2).bin";
    write_session_track(track_1, first, 0);
    // Framed from `start` on, so that the headers agree with the addresses genisoimage put into
    // the second file system.
    write_session_track(track_2, second, start);
    // Both images are in memory by now, so the work folder is no longer needed.
    fs::remove_all(work);
    write_text(dir + "/Game.cue", with_crlf("REM SESSION 01\nFILE \"Game (Track 1).bin\" BINARY\n"
                                            "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                            "REM SESSION 02\nFILE \"Game (Track 2).bin\" BINARY\n"
                                            "  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n"));

    // Alcohol keeps the sessions' frames one after the other in the .mdf.
    {
        std::ofstream mdf = create(dir + "/Game.mdf");
        // Session order matters: the descriptor below expects the second track right after the
        // first one's frames, with no gap.
        for (const std::string& track : {track_1, track_2}) mdf << std::ifstream(track, std::ios::binary).rdbuf();
        finish(mdf, dir + "/Game.mdf");
    }
    const auto second_frames = static_cast<uint32_t>(second.size() / USER);
    // The first track is at address 0 and offset 0; the second is at `start` on the disc but only
    // first_frames * 2352 bytes into the file.
    const std::vector<uint8_t> mds = alcohol_sessions_descriptor(
        {{0, first_frames, 0}, {start, second_frames, uint64_t{first_frames} * RAW_FRAME}}, "*.mdf");
    std::ofstream out = create(dir + "/Game.mds");
    out.write(reinterpret_cast<const char*>(mds.data()), static_cast<std::streamsize>(mds.size()));
    finish(out, dir + "/Game.mds");
    // Both entries describe the same MODE2 form 1 frames, hence the user bytes at 24.
    return {{"cue-two-sessions", dir + "/Game.cue", RAW_FRAME, 24}, {"alcohol-two-sessions", dir + "/Game.mds", RAW_FRAME, 24}};
}

std::vector<RipSet> write_cd_extra_set(const std::string& disc, const std::string& folder) {
    const std::string dir = folder + "/cd-extra";
    fs::create_directories(dir);
    // The audio session: a minute of a quiet pseudo-random signal.
    constexpr uint32_t AUDIO_FRAMES = 4500;
    {
        const std::string audio = dir + "/Game (Track 1).bin";
        std::ofstream out = create(audio);
        std::vector<char> frame(RAW_FRAME);
        uint32_t state = 1;
        for (uint32_t f = 0; f < AUDIO_FRAMES; ++f) {
            // A linear congruential step that wraps at 32 bits. The shift keeps the top five bits,
            // so the bytes run from 0 to 31 and a 16-bit sample stays at or below 0x1F1F. The
            // state carries on from frame to frame, so the frames are parts of one sequence.
            for (char& byte : frame) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 27);
            out.write(frame.data(), RAW_FRAME);
        }
        finish(out, audio);
    }
    // The data session as genisoimage makes a CD-Extra's: its addresses count
    // from the disc's start, its first sector at the second session's start.
    const uint32_t start = second_session_start(AUDIO_FRAMES);
    const std::string iso = dir + "/data.iso";
    // No -M here, as the first session is audio and has no file system to merge.
    run_tool({"genisoimage", "-quiet", "-C", "0," + std::to_string(start), "-o", iso, disc});
    // Read back before the image is removed, and framed from the address it was made for.
    write_session_track(dir + "/Game (Track 2).bin", read_whole(iso), start);
    fs::remove(iso);
    const std::string tracks = "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    const std::string data = "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n";
    write_text(dir + "/Game.cue", with_crlf("REM SESSION 01\n" + tracks + "REM SESSION 02\n" + data));
    // The second sheet names the same two files and differs only in lacking the REM SESSION lines,
    // so nothing in it tells that a session gap precedes track 2.
    write_text(dir + "/Game (no sessions).cue", with_crlf(tracks + data));
    return {{"cue-cd-extra", dir + "/Game.cue", RAW_FRAME, 24},
            {"cue-cd-extra-no-sessions", dir + "/Game (no sessions).cue", RAW_FRAME, 24}};
}
