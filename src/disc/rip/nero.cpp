/*
 * Reads a Nero image from its end: nero_tracks loads the tail, parse_nero finds the footer in it,
 * and read_chain fills one NeroImage from the chunks that the footer points at. nero_data_track
 * then turns the tracks of data modes into RipTracks, and heed_raw_headers sets their user offset
 * by the frames themselves. Disc addresses and sessions are matched to tracks only after the whole
 * chain is read, since they come from other chunks than the disc-at-once tables. Failures travel
 * up as NeroFailure and become a RipError with the image's path in nero_tracks.
 */
#include "disc/rip/nero.h"

#include <algorithm>
#include <vector>
#include <iterator>

#include "disc/rip/raw_layout.h"
#include "host/host_files.h"
#include "host/host_path.h"

namespace {

constexpr size_t CHUNK_HEADER = 8;       // id, then length
constexpr size_t DAO_HEADER = 22;        // length again, catalogue number, TOC type, first and last track
constexpr size_t DAO_SECTOR_SIZE = 12;   // after the ISRC
constexpr size_t DAO_MODE = 14;
// Three offsets of the table's width end the entry: 18 + 3 * 4 makes the 30 bytes of DAOI, 18 + 3
// * 8 the 42 of DAOX.
constexpr size_t DAO_OFFSETS = 18;       // pregap start, INDEX 01 start, end
constexpr size_t CUE_ENTRY = 8;
constexpr size_t CUE_TRACK = 1;
constexpr uint8_t LEAD_OUT_TRACK = 0xAA;
constexpr uint32_t MAX_TRACKS = 99;

// Checks no bounds: the caller must know that at + width bytes are there. The cast to uint8_t
// keeps a byte of 0x80 or more from spreading its sign over the bytes above it. The bytes 00 00 01
// 2C give 300.
uint64_t big_endian(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// A track table's layout: the width of its offsets, the bytes of a track and
// of the header before the first.
struct TableForm {
    bool disc_at_once;
    size_t offset_width;
    size_t entry;
    size_t header;
};

// The forms are static, so the pointer outlives the call; null tells read_chain that the chunk is
// no track table.
const TableForm* table_form(std::string_view id) {
    static constexpr TableForm DAOI{true, 4, 30, DAO_HEADER}, DAOX{true, 8, 42, DAO_HEADER};
    static constexpr TableForm ETNF{false, 4, 20, 0}, ETN2{false, 8, 32, 0};
    if (id == "DAOI") return &DAOI;
    if (id == "DAOX") return &DAOX;
    if (id == "ETNF") return &ETNF;
    if (id == "ETN2") return &ETN2;
    return nullptr;
}

// The frame size that a track-at-once mode implies (the table has no field
// for it); 0 for a mode that is not known.
uint32_t tao_frame_size(uint32_t mode) {
    switch (mode) {
        case 0x00:
        case 0x02: return USER_BYTES;
        case 0x03: return MODE2_FRAME_BYTES;
        case 0x05:
        case 0x06:
        case 0x07: return RAW_FRAME_BYTES;
        case 0x0F:
        case 0x10:
        case 0x11: return RAW_SUBCHANNEL_FRAME_BYTES;
        // The track is kept and counted all the same; is_data_mode refuses its mode, so place
        // never divides by this 0.
        default: return 0;
    }
}

// The start is the second offset, so the pregap stays out of the track: with 4-byte offsets the
// start is at byte 22 of the entry and the end at byte 26. The number and the address are left to
// read_track_table and read_chain.
NeroTrack dao_track(std::string_view entry, size_t width) {
    NeroTrack track;
    track.frame_size = static_cast<uint32_t>(big_endian(entry, DAO_SECTOR_SIZE, 2));
    track.mode = static_cast<uint8_t>(entry[DAO_MODE]);
    track.start = big_endian(entry, DAO_OFFSETS + width, width);
    track.end = big_endian(entry, DAO_OFFSETS + 2 * width, width);
    return track;
}

// The table gives a length instead of an end. With 4-byte offsets the start is at byte 0, the
// length at 4 and the mode at 8.
NeroTrack tao_track(std::string_view entry, size_t width) {
    NeroTrack track;
    track.start = big_endian(entry, 0, width);
    const uint64_t length = big_endian(entry, width, width);
    // A sum past 64 bits is held at the maximum instead of wrapping to a small end that could pass
    // for a real one; place then finds it past the end of the file.
    track.end = length > UINT64_MAX - track.start ? UINT64_MAX : track.start + length;
    track.mode = static_cast<uint32_t>(big_endian(entry, 2 * width, 4));
    track.frame_size = tao_frame_size(track.mode);
    return track;
}

constexpr size_t DAO_FIRST_TRACK = 20;
// The mode is 4 bytes wide, which puts the address at byte 12 of an ETNF entry and byte 20 of an
// ETN2 entry.
constexpr size_t TAO_ADDRESS_AFTER_MODE = 4;

// Appends to the tracks already there, so a chain may hold several tables, and their tracks share
// one limit of 99.
std::optional<NeroFailure> read_track_table(std::string_view data, const TableForm& form, NeroImage& image) {
    // The header is checked first because the subtraction is unsigned and would wrap. A DAOI table
    // of two tracks is 22 + 2 * 30 = 82 bytes; from here on every entry is whole, so the reads
    // below stay inside it.
    if (data.size() < form.header || (data.size() - form.header) % form.entry != 0)
        return NeroFailure::bad_track_table;
    const size_t count = (data.size() - form.header) / form.entry;
    // The tracks held never pass 99, so this cannot wrap: with 60 held, a table of 40 is refused.
    if (count > MAX_TRACKS - image.tracks.size()) return NeroFailure::too_many_tracks;
    image.disc_at_once = image.disc_at_once || form.disc_at_once;
    // A disc-at-once table states the number of its first track, while a track-at-once table goes
    // on from the tracks counted so far. The stated byte can be as high as 255, so a number may
    // lie past 99.
    const uint32_t first_number = form.disc_at_once ? static_cast<uint8_t>(data[DAO_FIRST_TRACK])
                                                    : static_cast<uint32_t>(image.tracks.size() + 1);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view entry = data.substr(form.header + i * form.entry, form.entry);
        NeroTrack track = form.disc_at_once ? dao_track(entry, form.offset_width) : tao_track(entry, form.offset_width);
        track.number = first_number + static_cast<uint32_t>(i);
        // Read as unsigned, this is 0 or more; disc-at-once tracks keep -1 until read_chain looks
        // them up in the cue sheet.
        if (!form.disc_at_once)
            track.address = static_cast<int64_t>(big_endian(entry, 2 * form.offset_width + TAO_ADDRESS_AFTER_MODE, 4));
        image.tracks.push_back(track);
    }
    return std::nullopt;
}

// Both digits must be 0 to 9: 0x12 passes, 0x1A does not.
bool is_bcd(uint8_t value) { return (value >> 4) <= 9 && (value & 0x0F) <= 9; }

constexpr size_t CUE_INDEX = 2;
constexpr size_t CUE_ADDRESS = 4;

// The disc addresses of INDEX 01 by track number, from CUEX.
using TrackAddresses = std::vector<int64_t>;

// A cue sheet is needed only for the addresses of disc-at-once tracks, but
// one that breaks its own rules says the chain is not what it claims to be.
std::optional<NeroFailure> read_cue_sheet(std::string_view data, bool signed_addresses, TrackAddresses& addresses) {
    if (data.size() % CUE_ENTRY != 0) return NeroFailure::bad_cue_sheet;
    for (size_t at = 0; at < data.size(); at += CUE_ENTRY) {
        const auto track = static_cast<uint8_t>(data[at + CUE_TRACK]);
        // 0xAA is not BCD, so the lead-out has to be passed over before the check below refuses
        // it.
        if (track == LEAD_OUT_TRACK) continue;
        if (!is_bcd(track)) return NeroFailure::bad_cue_sheet;
        // 0x12 becomes 12. The highest value is 99, so `addresses` needs 100 slots.
        const uint32_t number = (track >> 4) * 10u + (track & 0x0Fu);
        // The cast through int32_t keeps the sign: FF FF FF 6A is -150, and an address below 0
        // counts later as none given. When a track has several INDEX 01 entries, the last one
        // stands.
        if (signed_addresses && data[at + CUE_INDEX] == 1 && number >= 1)
            addresses[number] = static_cast<int32_t>(static_cast<uint32_t>(big_endian(data, at + CUE_ADDRESS, 4)));
    }
    return std::nullopt;
}

// Gives each track the session that the SINF counts put it in; the tracks
// past the counted ones stay in the last session.
std::optional<NeroFailure> assign_sessions(const std::vector<uint32_t>& session_tracks, NeroImage& image) {
    // Without SINF chunks the image keeps its one session, and every track stays in session 0.
    if (session_tracks.empty()) return std::nullopt;
    size_t next = 0;
    for (size_t s = 0; s < session_tracks.size(); ++s) {
        // `next` never passes the number of tracks, so the subtraction cannot wrap. Counts of 1
        // and 2 over four tracks give the sessions 0, 1, 1 and, by the loop after this one, 1.
        if (session_tracks[s] > image.tracks.size() - next) return NeroFailure::bad_session_table;
        for (uint32_t i = 0; i < session_tracks[s]; ++i) image.tracks[next++].session = static_cast<uint32_t>(s);
    }
    for (; next < image.tracks.size(); ++next) image.tracks[next].session = static_cast<uint32_t>(session_tracks.size() - 1);
    image.sessions = static_cast<uint32_t>(session_tracks.size());
    return std::nullopt;
}

// The chunks of `chain` up to END!, into `image`.
std::optional<NeroFailure> read_chain(std::string_view chain, NeroImage& image) {
    bool has_table = false;
    std::vector<uint32_t> session_tracks;
    // Indexed by track number, with -1 for no address. Slot 0 is never written, so a track
    // numbered 0 finds none.
    TrackAddresses addresses(MAX_TRACKS + 1, -1);
    for (size_t at = 0;;) {
        // `at` never passes the chain's size, as each length is checked before it is added. Fewer
        // than 8 bytes left means the chain ran out before its END! chunk.
        if (chain.size() - at < CHUNK_HEADER) return NeroFailure::no_end_chunk;
        const std::string_view id = chain.substr(at, 4);
        const uint64_t length = big_endian(chain, at + 4, 4);
        at += CHUNK_HEADER;
        // Leaves before the length is looked at, so END! may carry any length.
        if (id == "END!") break;
        if (length > chain.size() - at) return NeroFailure::chunk_past_end;
        const std::string_view data = chain.substr(at, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        if (const TableForm* form = table_form(id)) {
            has_table = true;
            if (const auto failure = read_track_table(data, *form, image)) return failure;
        } else if (id == "CUES" || id == "CUEX") {
            if (const auto failure = read_cue_sheet(data, id == "CUEX", addresses)) return failure;
        } else if (id == "SINF") {
            if (data.size() < 4) return NeroFailure::bad_session_table;
            if (session_tracks.size() == MAX_TRACKS) return NeroFailure::too_many_tracks;  // a session has a track at least
            session_tracks.push_back(static_cast<uint32_t>(big_endian(data, 0, 4)));
        }
        // CDTX, MTYP, DINF, TOCT, RELO and whatever else: nothing needed.
    }
    if (!has_table) return NeroFailure::no_track_table;
    // Waits for the end of the chain so that a CUEX chunk counts whether it comes before or after
    // its table. Track-at-once tracks keep the address they have, and the test on the number keeps
    // the lookup inside the 100 slots.
    for (NeroTrack& track : image.tracks)
        if (track.address < 0 && track.number <= MAX_TRACKS) track.address = addresses[track.number];
    return assign_sessions(session_tracks, image);
}

}  // namespace

// The phrases are worded to follow the image's path and a colon, as rip_error joins them.
const char* nero_failure_text(NeroFailure failure) {
    switch (failure) {
        case NeroFailure::unreadable: return "cannot be read";
        case NeroFailure::no_footer: return "no Nero footer (NERO or NER5) at the end of the file: not a Nero image, or cut short";
        case NeroFailure::chain_outside: return "its Nero footer points outside the file: the image is cut short or damaged";
        case NeroFailure::chain_too_large: return "its Nero chunk chain is larger than any real one (1 MiB)";
        case NeroFailure::chunk_past_end: return "a Nero chunk reaches past the end of the chunk chain: the image is damaged";
        case NeroFailure::no_end_chunk: return "the Nero chunk chain has no END! chunk: the image is damaged";
        case NeroFailure::no_track_table: return "no Nero track table (DAOI, DAOX, ETNF or ETN2 chunk)";
        case NeroFailure::bad_track_table: return "a Nero track table whose size fits no whole number of tracks";
        case NeroFailure::bad_cue_sheet: return "a malformed Nero cue sheet (CUES or CUEX chunk)";
        case NeroFailure::too_many_tracks: return "a Nero image of more than 99 tracks";
        case NeroFailure::bad_session_table: return "a malformed Nero session table (SINF chunk)";
        case NeroFailure::unknown_frame_size:
            return "the Nero data track has a sector size other than 2048, 2336, 2352 or 2448 bytes";
        case NeroFailure::track_outside: return "the Nero data track lies outside the file: the image is cut short or damaged";
        case NeroFailure::no_data_track: return "no data track in the Nero image (only audio, or modes that kadrix does not read)";
    }
    return "unknown failure";
}

RipFailure nero_rip_failure(NeroFailure failure) {
    switch (failure) {
        case NeroFailure::unreadable: return RipFailure::unreadable;
        case NeroFailure::chain_too_large: return RipFailure::too_large;
        case NeroFailure::unknown_frame_size: return RipFailure::unknown_layout;
        case NeroFailure::track_outside: return RipFailure::track_past_end;
        case NeroFailure::no_data_track: return RipFailure::no_data_track;
        // Faults in the footer's offset, the chunks, the tables, the cue sheet and the sessions
        // all end here, as does an image without a footer.
        default: return RipFailure::malformed;
    }
}

// Positions in the file are turned into positions in `tail`, so `tail` must be the very end of a
// file of file_size bytes.
Outcome<NeroImage, NeroFailure> parse_nero(std::string_view tail, uint64_t file_size) {
    NeroImage image;
    if (tail.size() > file_size) return NeroFailure::unreadable;
    uint64_t chain_offset = 0;
    size_t footer = 0;
    // The id stands 12 bytes from the end, with the 64-bit offset in the 8 bytes after it; the
    // shorter footer is tried only when this one is not there.
    if (tail.size() >= 12 && tail.substr(tail.size() - 12, 4) == "NER5") {
        image.version = 2;
        footer = 12;
        chain_offset = big_endian(tail, tail.size() - 8, 8);
    } else if (tail.size() >= 8 && tail.substr(tail.size() - 8, 4) == "NERO") {
        image.version = 1;
        footer = 8;
        chain_offset = big_endian(tail, tail.size() - 4, 4);
    } else {
        return NeroFailure::no_footer;
    }
    const uint64_t chain_end = file_size - footer;
    const uint64_t tail_start = file_size - tail.size();
    if (chain_offset >= chain_end) return NeroFailure::chain_outside;
    // The chain begins before the bytes that were read. In a file of 5,000,000 bytes with a tail
    // of 1,048,576, the tail starts at 3,951,424: a chain at 3,900,000 is refused, one at
    // 4,900,000 begins at byte 948,576 of the tail.
    if (chain_offset < tail_start) return NeroFailure::chain_too_large;
    const std::string_view chain = tail.substr(static_cast<size_t>(chain_offset - tail_start),
                                               static_cast<size_t>(chain_end - chain_offset));
    if (const auto failure = read_chain(chain, image)) return *failure;
    return image;
}

// The mode chooses between MODE1 and MODE2, and the frame size the place within that: at 2352
// bytes, mode 0x05 gives 16 and mode 0x06 gives 24. A disc-at-once table states the two apart, so
// they can disagree.
std::optional<uint32_t> nero_user_offset(const NeroTrack& track) {
    switch (track.mode) {
        case 0x00:
        case 0x05:
        case 0x0F: return user_offset(DataMode::mode1, track.frame_size);
        case 0x02:
        case 0x03:
        case 0x06:
        case 0x11: return user_offset(DataMode::mode2, track.frame_size);
        default: return std::nullopt;
    }
}

namespace {

// Must name the same modes as nero_user_offset: a mode listed here alone would fail in place as
// unknown_frame_size.
bool is_data_mode(uint32_t mode) {
    return mode == 0x00 || mode == 0x02 || mode == 0x03 || mode == 0x05 || mode == 0x06 || mode == 0x0F || mode == 0x11;
}

}  // namespace

namespace {

Outcome<DataTrack, NeroFailure> place(const NeroTrack& data, uint64_t file_size, const std::string& file) {
    const std::optional<uint32_t> offset = nero_user_offset(data);
    if (!offset) return NeroFailure::unknown_frame_size;
    // The order of start and end is tested before their difference is taken, which would wrap
    // otherwise.
    if (data.end > file_size || data.start > data.end || data.end - data.start < data.frame_size)
        return NeroFailure::track_outside;
    DataTrack track;
    track.file = file;
    track.start = data.start;
    track.frame_size = data.frame_size;
    track.user_offset = *offset;
    // Rounds down: 2,352,100 bytes in frames of 2352 are 1000 sectors, and the last 100 bytes are
    // left out.
    track.sectors = (data.end - data.start) / data.frame_size;
    return track;
}

// Every data track at its disc address, in the order of those addresses.
Outcome<RipTracks, NeroFailure> every_session(std::vector<NeroTrack> data, uint64_t file_size, const std::string& file) {
    std::sort(data.begin(), data.end(), [](const NeroTrack& a, const NeroTrack& b) { return a.address < b.address; });
    SessionTracks disc;
    for (const NeroTrack& track : data) {
        auto placed = place(track, file_size, file);
        // One data track that cannot be placed fails the whole image, even when the others could
        // be read.
        if (!placed) return placed.error();
        // nero_data_track comes here only when every data track has an address of 0 or more, so
        // the cast changes no value.
        disc.add(std::move(*placed), static_cast<uint64_t>(track.address), track.session);
    }
    return disc.take();
}

}  // namespace

Outcome<RipTracks, NeroFailure> nero_data_track(const NeroImage& image, uint64_t file_size, const std::string& file) {
    std::vector<NeroTrack> data;
    std::copy_if(image.tracks.begin(), image.tracks.end(), std::back_inserter(data),
                 [](const NeroTrack& t) { return is_data_mode(t.mode); });
    if (data.empty()) return NeroFailure::no_data_track;
    // Only data tracks are asked, so an audio track without an address does not stand in the way
    // of reading every session.
    const bool addressed = std::all_of(data.begin(), data.end(), [](const NeroTrack& t) { return t.address >= 0; });
    if (image.sessions > 1 && addressed) return every_session(std::move(data), file_size, file);
    // The first in the order of the tables, not by address; the test for an empty list above makes
    // front() valid.
    auto placed = place(data.front(), file_size, file);
    if (!placed) return placed.error();
    return single_track(std::move(*placed));
}

namespace {

// The last min(size, NERO_CHAIN_CAP) bytes of the image.
std::optional<std::string> read_tail(const host::ReadableFile& file) {
    // `wanted` is at most the file's size, so the position read from cannot wrap; a file of up to
    // 1 MiB is read whole.
    const uint64_t wanted = std::min(file.size(), NERO_CHAIN_CAP);
    std::string tail(static_cast<size_t>(wanted), '\0');
    if (!file.read_at(file.size() - wanted, reinterpret_cast<uint8_t*>(tail.data()), tail.size())) return std::nullopt;
    return tail;
}

// The failure of the image `path`, its reason naming the image by its full
// path, as `files`, which opened it, shows it.
RipError rip_error(const std::string& path, NeroFailure failure, const host::FileOpener& files) {
    return RipError{nero_rip_failure(failure), "", files.shown(path) + ": " + nero_failure_text(failure)};
}

}  // namespace

namespace {

// Tables differ on which mode they call a track of raw frames: where the
// frames themselves say MODE1 or MODE2 (their header's mode byte at frame 0
// and 16), that is where the user bytes are.
void heed_raw_headers(const host::ReadableFile& file, DataTrack& track) {
    // Only raw frames carry the header that is read here. This return and those below leave the
    // offset that the table's mode gave.
    if (track.frame_size != RAW_FRAME_BYTES && track.frame_size != RAW_SUBCHANNEL_FRAME_BYTES) return;
    if (track.start > file.size()) return;
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(RAW_HEAD_BYTES, file.size() - track.start)));
    if (!file.read_at(track.start, head.data(), head.size())) return;
    const auto layout = detect_raw_layout(head.data(), head.size());
    // A layout of another frame size is not taken, because place has already counted the sectors
    // by the table's size.
    if (layout && layout->frame_size == track.frame_size) track.user_offset = layout->user_offset;
}

}  // namespace

RipOutcome nero_tracks(const std::string& path, const host::FileOpener& files) {
    const std::unique_ptr<host::ReadableFile> file = files.open(path);
    const std::optional<std::string> tail = file ? read_tail(*file) : std::nullopt;
    if (!tail) return rip_error(path, NeroFailure::unreadable, files);
    // The same size goes to parse_nero and nero_data_track, so the chain and the tracks are
    // measured against one file length.
    const uint64_t size = file->size();
    const auto image = parse_nero(*tail, size);
    if (!image) return rip_error(path, image.error(), files);
    auto placed = nero_data_track(*image, size, path);
    if (!placed) return rip_error(path, placed.error(), files);
    // Comes after placing, as it needs each track's start and frame size, and reads through the
    // file that is still open.
    for (DataTrack& track : placed->tracks) heed_raw_headers(*file, track);
    return std::move(*placed);
}
