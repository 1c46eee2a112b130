/*
 * Turns a binary disc descriptor with the signature "MEDIA DESCRIPTOR" into the places of its data
 * tracks in image files. parse_alcohol follows the offsets from header to session blocks to track
 * blocks, checking each range before it reads there, and its errors carry the byte at fault.
 * alcohol_tracks then takes one data track from a disc of one session, or passes to every_session
 * for several. Both ways end in place_track, which gets the file name through alcohol_file_name
 * and the file from the caller's `find`. An AlcoholTrack keeps offsets into the descriptor, so the
 * later steps need the same bytes that were parsed.
 */
#include "disc/rip/alcohol.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>

#include "disc/rip/sheet_text.h"

namespace {

// SESSION_COUNT and SESSION_OFFSET count from the start of the descriptor, the other field offsets
// from the start of their own block. Each field ends within the size given for its block (the
// footer offset at 52 + 4 = 56 of 80), so one check of the whole block covers its fields.
constexpr size_t HEADER_SIZE = 0x58;
constexpr size_t SESSION_COUNT = 0x14;
constexpr size_t SESSION_OFFSET = 0x50;
constexpr size_t SESSION_SIZE = 24;
constexpr size_t SESSION_BLOCK_COUNT = 10;
constexpr size_t SESSION_TRACK_BLOCKS = 20;
constexpr size_t TRACK_SIZE = 80;
constexpr size_t TRACK_MODE = 0;
constexpr size_t TRACK_POINT = 4;
constexpr size_t TRACK_EXTRA = 12;
constexpr size_t TRACK_FRAME_SIZE = 16;
constexpr size_t TRACK_START_SECTOR = 36;
constexpr size_t TRACK_START_OFFSET = 40;
constexpr size_t TRACK_FILE_COUNT = 48;
constexpr size_t TRACK_FOOTER = 52;
constexpr size_t EXTRA_SIZE = 8;
constexpr size_t EXTRA_LENGTH = 4;
constexpr size_t FOOTER_SIZE = 16;
constexpr size_t FOOTER_WIDE_NAME = 4;
constexpr uint16_t FIRST_DVD_MEDIUM = 0x10;  // DVDs keep the track length where CDs point to the extra block
// A CD holds at most 99 tracks, and every session at least one of them.
constexpr uint64_t MAX_TRACKS = 99;
constexpr uint64_t MAX_SESSIONS = MAX_TRACKS;

// Goes from the last byte down, so the bytes 34 12 give 0x12 and then 0x1234. The cast keeps bytes
// from 0x80 up from being sign-extended. Bounds are not checked here: callers first make sure of
// the range, and a width over 8 would lose the high bytes.
uint64_t little_endian(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Whether `count` items of `size` bytes at `offset` lie within the descriptor.
bool fits(std::string_view bytes, uint64_t offset, uint64_t count, uint64_t size) {
    // The offset is tested first so that the subtraction cannot wrap. In 200 bytes, one block of
    // 80 at byte 88 fits the 112 left, but three (240) do not. A count of 0 fits at any offset up
    // to the end itself.
    return offset <= bytes.size() && count * size <= bytes.size() - offset;
}

bool known_frame_size(uint64_t size) {
    return size == USER_BYTES || size == MODE2_FRAME_BYTES || size == RAW_FRAME_BYTES || size == RAW_SUBCHANNEL_FRAME_BYTES;
}

// What breaks the format at a byte of the descriptor.
RipError malformed_at(uint64_t at, std::string reason) {
    RipError error{RipFailure::malformed, "", std::move(reason)};
    error.at_byte = at;
    return error;
}

RipError beyond_cd_limits_at(uint64_t at) {
    RipError error{RipFailure::beyond_cd_limits};
    error.at_byte = at;
    return error;
}

// "the 3 track blocks of 80 bytes from byte 88 reach past the end of the
// descriptor (200 bytes)", for a count or offset that does not fit.
std::string past_the_end(std::string_view bytes, const std::string& what, uint64_t count, uint64_t size,
                         uint64_t offset) {
    return what + " (" + std::to_string(count) + " of " + std::to_string(size) + " bytes from byte " +
           std::to_string(offset) + ") reach past the end of the descriptor, which holds " +
           std::to_string(bytes.size()) + " bytes";
}

// What breaks the format in the block, if anything.
std::optional<RipError> read_track_block(std::string_view bytes, size_t at, bool is_cd, AlcoholTrack& track) {
    track.point = static_cast<uint8_t>(bytes[at + TRACK_POINT]);
    track.mode = static_cast<uint8_t>(bytes[at + TRACK_MODE]);
    track.block = static_cast<uint32_t>(at);
    const uint64_t frame_size = little_endian(bytes, at + TRACK_FRAME_SIZE, 2);
    // Tested before the frame size, so that such an entry is passed over whatever its frame size
    // field says. parse_alcohol knows it by a frame_size still 0, a value that no accepted track
    // can have.
    if (track.point < 1 || track.point > 99) return std::nullopt;  // a TOC point (A0 to A2): no track
    const std::string name = "track " + std::to_string(track.point);
    if (!known_frame_size(frame_size))
        return malformed_at(at + TRACK_FRAME_SIZE, name + " has frames of " + std::to_string(frame_size) +
                                                       " bytes (2048, 2336, 2352 or 2448 are read)");
    track.frame_size = static_cast<uint32_t>(frame_size);
    track.start_sector = static_cast<uint32_t>(little_endian(bytes, at + TRACK_START_SECTOR, 4));
    track.start_offset = little_endian(bytes, at + TRACK_START_OFFSET, 8);
    // A file count of 0 is stored as footer 0, which alcohol_file_name takes as "no name", so the
    // footer offset of such a block is never followed.
    track.footer = little_endian(bytes, at + TRACK_FILE_COUNT, 4) == 0
                       ? 0
                       : static_cast<uint32_t>(little_endian(bytes, at + TRACK_FOOTER, 4));
    const uint64_t extra = little_endian(bytes, at + TRACK_EXTRA, 4);
    // Where no extra block is read, the length is not set from the descriptor, and place_track
    // takes a length of 0 to mean as many sectors as the file holds.
    if (is_cd && extra != 0) {
        if (!fits(bytes, extra, 1, EXTRA_SIZE))
            return malformed_at(at + TRACK_EXTRA, past_the_end(bytes, "the extra block of " + name, 1, EXTRA_SIZE, extra));
        track.length = static_cast<uint32_t>(little_endian(bytes, extra + EXTRA_LENGTH, 4));
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint32_t> alcohol_user_offset(uint8_t mode, uint32_t frame_size) {
    // Alcohol itself heeds only the low four bits of the mode.
    const unsigned kind = mode & 0x0F;
    // Zero is tested on the whole byte, the other kinds on the low four bits: 0xA9 is turned away
    // as kind 9, 0xAA is read as mode 1 and 0xAB as mode 2. Kinds not named here fall to mode 2.
    if (mode == 0 || kind == 0x1 || kind == 0x9 || kind == 0x5 || kind == 0xD || kind == 0x6 || kind == 0xE)
        return std::nullopt;  // no data, audio, MODE2 form 2, unknown
    return user_offset(kind == 0x2 || kind == 0xA ? DataMode::mode1 : DataMode::mode2, frame_size);
}

Outcome<std::vector<AlcoholTrack>, RipError> parse_alcohol(std::string_view bytes) {
    std::vector<AlcoholTrack> tracks;
    // Must come first: the reads at fixed offsets below all lie within these 88 bytes.
    if (bytes.size() < HEADER_SIZE)
        return malformed_at(0, "the descriptor holds " + std::to_string(bytes.size()) + " bytes, fewer than its " +
                                   std::to_string(HEADER_SIZE) + "-byte header");
    if (bytes.substr(0, 16) != "MEDIA DESCRIPTOR") return malformed_at(0, "no signature \"MEDIA DESCRIPTOR\"");
    if (bytes[16] != 1)
        return malformed_at(16, "major version " + std::to_string(static_cast<uint8_t>(bytes[16])) + " (1 is read)");
    const bool is_cd = little_endian(bytes, 18, 2) < FIRST_DVD_MEDIUM;
    const uint64_t sessions = little_endian(bytes, SESSION_COUNT, 2);
    const uint64_t session_offset = little_endian(bytes, SESSION_OFFSET, 4);
    // Checked before the session limit, so a count too large for the descriptor is reported as
    // malformed, and only one whose blocks are really there as beyond a CD's limits.
    if (!fits(bytes, session_offset, sessions, SESSION_SIZE))
        return malformed_at(SESSION_OFFSET, past_the_end(bytes, "the session blocks", sessions, SESSION_SIZE, session_offset));
    if (sessions > MAX_SESSIONS) return beyond_cd_limits_at(SESSION_COUNT);
    // Sessions may point at the same track blocks; a block is one track
    // however many sessions list it, and is read once.
    std::unordered_set<size_t> blocks_read;
    for (uint64_t s = 0; s < sessions; ++s) {
        const size_t session = static_cast<size_t>(session_offset + s * SESSION_SIZE);
        const uint64_t blocks = static_cast<uint8_t>(bytes[session + SESSION_BLOCK_COUNT]);
        const uint64_t first_block = little_endian(bytes, session + SESSION_TRACK_BLOCKS, 4);
        if (!fits(bytes, first_block, blocks, TRACK_SIZE))
            return malformed_at(session + SESSION_TRACK_BLOCKS,
                                past_the_end(bytes, "the track blocks of session " + std::to_string(s + 1), blocks,
                                             TRACK_SIZE, first_block));
        for (uint64_t b = 0; b < blocks; ++b) {
            const auto at = static_cast<size_t>(first_block + b * TRACK_SIZE);
            // A block listed again keeps the session that listed it first. Blocks are told apart
            // by their offset alone.
            if (!blocks_read.insert(at).second) continue;
            AlcoholTrack track;
            // Sessions count from 0 here, though the error messages count them from 1;
            // alcohol_tracks relies on the first being 0.
            track.session = static_cast<uint32_t>(s);
            if (auto broken = read_track_block(bytes, at, is_cd, track)) return *broken;
            if (track.frame_size == 0) continue;
            // The limit is on tracks kept, not on blocks, since a session also lists entries that
            // are no tracks. The test comes before the push, so the 99th track is taken and the
            // 100th fails.
            if (tracks.size() == MAX_TRACKS) return beyond_cd_limits_at(at);
            tracks.push_back(track);
        }
    }
    if (tracks.empty()) return RipError{RipFailure::no_data_track};
    return tracks;
}

bool alcohol_file_name(std::string_view bytes, const AlcoholTrack& track, const std::string& own_stem,
                       std::string& name) {
    // Cleared because the UTF-16 branch appends. The name is to be used only when the result is
    // true.
    name.clear();
    if (track.footer == 0 || !fits(bytes, track.footer, 1, FOOTER_SIZE)) return false;
    const uint64_t at = little_endian(bytes, track.footer, 4);
    const bool wide = little_endian(bytes, track.footer + FOOTER_WIDE_NAME, 4) == 1;
    if (at >= bytes.size()) return false;
    const std::string_view rest = bytes.substr(static_cast<size_t>(at));
    if (wide) {
        size_t units = 0;
        while (2 * units + 1 < rest.size() && (rest[2 * units] != 0 || rest[2 * units + 1] != 0)) ++units;
        // The zero unit that ends the name must lie within the descriptor. The bytes 41 00 00 00
        // give one unit and pass; 41 00 alone run out first and give no name.
        if (2 * units + 1 >= rest.size()) return false;
        if (append_utf16_as_utf8(rest.substr(0, 2 * units), true, name).has_value()) return false;  // a lone surrogate
    } else {
        const size_t end = rest.find('\0');
        if (end == std::string_view::npos) return false;
        name.assign(rest.substr(0, end));
    }
    // A name of "*.mdf" stands for the descriptor's own stem: with "Game" it becomes "Game.mdf",
    // the dot kept from the original.
    if (name.size() >= 2 && name[0] == '*' && name[1] == '.') name = own_stem + name.substr(1);
    return !name.empty();
}

namespace {

// A data track from its start byte in the file that its footer names: its
// sectors the extra block's length, or fewer when the file ends first.
Outcome<DataTrack, RipError> place_track(std::string_view bytes, const AlcoholTrack& data, uint32_t offset,
                                         const std::string& own_stem, const FindFile& find) {
    std::string name;
    if (!alcohol_file_name(bytes, data, own_stem, name)) {
        const std::string track = "track " + std::to_string(data.point);
        // Asked before the footer, because read_track_block sets the footer to 0 for a file count
        // of 0 too, and the error would otherwise point at the wrong field.
        if (little_endian(bytes, data.block + TRACK_FILE_COUNT, 4) == 0)
            return malformed_at(data.block + TRACK_FILE_COUNT, track + " lies in no file (its file count is 0)");
        if (data.footer == 0) return malformed_at(data.block + TRACK_FOOTER, track + " has no footer (its offset is 0)");
        return malformed_at(data.footer, track + "'s footer gives no file name that can be read (its name offset "
                                                 "is out of bounds, or the name is empty, unterminated or broken "
                                                 "UTF-16)");
    }
    const FoundFile found = find(name);
    if (const auto error = unusable_file(found)) return *error;
    // At least one whole frame must follow the start: with 10000 bytes, a start at 8000 and frames
    // of 2352, the 2000 left are too few. The first test keeps the unsigned subtraction from
    // wrapping.
    if (data.start_offset > found.size || found.size - data.start_offset < data.frame_size)
        return RipError{RipFailure::track_past_end};
    DataTrack result;
    result.file = found.path;
    result.start = data.start_offset;
    result.frame_size = data.frame_size;
    result.user_offset = offset;
    // The division drops a frame cut short at the end of the file: 4804 bytes of 2352-byte frames
    // are 2 sectors.
    result.sectors = (found.size - result.start) / result.frame_size;
    if (data.length != 0) result.sectors = std::min<uint64_t>(result.sectors, data.length);
    return result;
}

// A disc of several sessions: every data track at its disc address, in the
// order of those addresses; the session start is the first data track's of
// the last session that holds data.
RipOutcome every_session(std::string_view bytes, std::vector<AlcoholTrack> tracks, const std::string& own_stem,
                         const FindFile& find) {
    // Dropping the tracks without a user offset here is what lets the loop below dereference that
    // offset unasked. The list is taken by value, as it is filtered and sorted.
    std::erase_if(tracks, [](const AlcoholTrack& t) { return !alcohol_user_offset(t.mode, t.frame_size); });
    if (tracks.empty()) return RipError{RipFailure::no_data_track};
    std::sort(tracks.begin(), tracks.end(),
              [](const AlcoholTrack& a, const AlcoholTrack& b) { return a.start_sector < b.start_sector; });
    SessionTracks disc;
    for (const AlcoholTrack& data : tracks) {
        auto placed = place_track(bytes, data, *alcohol_user_offset(data.mode, data.frame_size), own_stem, find);
        // One track that cannot be placed fails the whole disc; no partial list is returned.
        if (!placed) return placed.error();
        disc.add(std::move(*placed), data.start_sector, data.session);
    }
    return disc.take();
}

}  // namespace

RipOutcome alcohol_tracks(std::string_view bytes, const std::string& own_stem, const FindFile& find) {
    const auto parsed = parse_alcohol(bytes);
    if (!parsed) return parsed.error();
    // Judged on all the tracks kept, audio included, so a disc whose later session holds only
    // audio goes to every_session too. Sessions that merely list the same blocks again do not
    // count as several.
    const bool several_sessions =
        std::any_of(parsed->begin(), parsed->end(), [](const AlcoholTrack& t) { return t.session != 0; });
    if (several_sessions) return every_session(bytes, *parsed, own_stem, find);

    const AlcoholTrack* data = nullptr;
    // Picks the data track with the lowest point, whatever the order of the blocks: of audio 1,
    // data 3 and data 2, it takes 2. Between equal points the first stays. The pointer is into
    // `parsed`, which outlives its use.
    for (const AlcoholTrack& candidate : *parsed)
        if (alcohol_user_offset(candidate.mode, candidate.frame_size) &&
            (data == nullptr || candidate.point < data->point))
            data = &candidate;
    if (data == nullptr) return RipError{RipFailure::no_data_track};
    auto placed = place_track(bytes, *data, *alcohol_user_offset(data->mode, data->frame_size), own_stem, find);
    if (!placed) return placed.error();
    return single_track(std::move(*placed));
}
