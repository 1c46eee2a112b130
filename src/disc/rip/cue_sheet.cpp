#include "disc/rip/cue_sheet.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "disc/rip/sheet_text.h"
#include "host/host_path.h"

namespace {

constexpr uint32_t MAX_TRACK = 99;
constexpr uint32_t MAX_INDEX = 99;

bool parse_mode(std::string_view word, CueMode& mode) {
    struct Name {
        const char* text;
        CueMode mode;
    };
    static constexpr Name NAMES[] = {{"AUDIO", CueMode::audio},
                                     {"MODE1/2048", CueMode::mode1_2048},
                                     {"MODE1/2352", CueMode::mode1_2352},
                                     {"MODE2/2336", CueMode::mode2_2336},
                                     {"MODE2/2352", CueMode::mode2_2352}};
    for (const Name& name : NAMES)
        if (same_word(word, name.text)) {
            mode = name.mode;
            return true;
        }
    return false;
}

CueFileType parse_file_type(std::string_view word) {
    if (same_word(word, "BINARY")) return CueFileType::binary;
    if (same_word(word, "MOTOROLA")) return CueFileType::motorola;
    if (same_word(word, "WAVE")) return CueFileType::wave;
    return CueFileType::other;  // AIFF, MP3 and the like: audio only
}

// mm:ss:ff, minutes of up to three digits.
bool parse_time(std::string_view text, uint32_t& frames) { return parse_msf(text, 3, frames); }

bool has_index_1(const CueTrack& track) {
    return std::any_of(track.indexes.begin(), track.indexes.end(), [](const CueIndex& i) { return i.number == 1; });
}

// What is wrong with a line, in words that follow "game.cue line 2: "; nothing
// for a good line.
using Problem = std::optional<std::string>;

std::string in_quotes(std::string_view word) {
    std::string text;
    text.reserve(word.size() + 2);
    text.push_back('\'');
    text.append(word);
    text.push_back('\'');
    return text;
}

std::string two_digits(uint32_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 2) digits.insert(digits.begin(), '0');
    return digits;
}

// The sheet being read, the line being read, and for each of its files the
// frame of the latest INDEX in it, which the next may not precede.
struct SheetReader {
    CueSheet& sheet;
    std::vector<int64_t> latest_frame;
    uint32_t session = 1;  // of the tracks that follow
    uint32_t line = 0;

    Problem file_line(std::string_view rest);
    Problem track_line(std::string_view rest);
    Problem index_line(std::string_view rest);
    Problem gap_line(std::string_view rest, bool pregap);
    Problem remark_line(std::string_view rest);
};

constexpr const char* TIME_FORM = "mm:ss:ff (seconds below 60, frames below 75)";

// REM SESSION nn marks the session of the tracks that follow: 1 to 99, never
// lower than the one before. Every other remark is skipped.
Problem SheetReader::remark_line(std::string_view rest) {
    if (!same_word(take_word(rest), "SESSION")) return std::nullopt;
    uint32_t number = 0;
    if (!parse_decimal(rest, 2, number) || number == 0)
        return "REM SESSION " + in_quotes(rest) + " is no session number (01 to 99)";
    if (number < session) return "REM SESSION " + two_digits(number) + " after session " + two_digits(session);
    session = number;
    return std::nullopt;
}

Problem SheetReader::file_line(std::string_view rest) {
    std::string_view name, type;
    if (!rest.empty() && rest.front() == '"') {
        const size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) return "FILE's name has no closing quote";
        name = rest.substr(1, close - 1);
        type = trim(rest.substr(close + 1));
    } else {
        // Unquoted: the name runs up to the type word, spaces and all.
        const size_t gap = rest.find_last_of(" \t");
        if (gap == std::string_view::npos) return "FILE needs a name and a type (FILE \"game.bin\" BINARY)";
        name = trim(rest.substr(0, gap));
        type = rest.substr(gap + 1);
    }
    if (name.empty() || type.empty()) return "FILE needs a name and a type (FILE \"game.bin\" BINARY)";
    if (type.find_first_of(" \t") != std::string_view::npos)
        return "FILE " + in_quotes(name) + " has more than a type after its name: " + in_quotes(type);
    sheet.files.push_back({std::string(name), parse_file_type(type), line});
    latest_frame.push_back(-1);
    return std::nullopt;
}

Problem SheetReader::track_line(std::string_view rest) {
    if (sheet.files.empty()) return "TRACK before any FILE";
    if (!sheet.tracks.empty() && !has_index_1(sheet.tracks.back()))
        return "TRACK before track " + two_digits(sheet.tracks.back().number) + " has its INDEX 01";
    const std::string_view number_word = take_word(rest);
    const std::string_view mode_word = take_word(rest);
    CueTrack track;
    if (!parse_decimal(number_word, 2, track.number) || track.number == 0 || track.number > MAX_TRACK)
        return "TRACK " + in_quotes(number_word) + " is no track number (01 to 99)";
    if (!parse_mode(mode_word, track.mode))
        return "unknown track mode " + in_quotes(mode_word) +
               " (AUDIO, MODE1/2048, MODE1/2352, MODE2/2336 or MODE2/2352 are read)";
    if (!rest.empty()) return "TRACK " + two_digits(track.number) + " has more than a mode: " + in_quotes(rest);
    if (!sheet.tracks.empty() && track.number != sheet.tracks.back().number + 1)
        return "TRACK " + two_digits(track.number) + " follows track " + two_digits(sheet.tracks.back().number) +
               " (tracks are numbered one by one)";
    track.session = session;
    track.line = line;
    sheet.tracks.push_back(track);
    return std::nullopt;
}

Problem SheetReader::index_line(std::string_view rest) {
    if (sheet.tracks.empty()) return "INDEX before any TRACK";
    CueTrack& track = sheet.tracks.back();
    const std::string_view number_word = take_word(rest);
    const std::string_view time_word = take_word(rest);
    CueIndex index;
    index.file = sheet.files.size() - 1;
    if (!parse_decimal(number_word, 2, index.number) || index.number > MAX_INDEX)
        return "INDEX " + in_quotes(number_word) + " is no index number (00 to 99)";
    const std::string named = "INDEX " + two_digits(index.number);
    if (!parse_time(time_word, index.frame)) return named + " at " + in_quotes(time_word) + ", which is no time " + TIME_FORM;
    if (!rest.empty()) return named + " has more than a time: " + in_quotes(rest);
    const bool in_sequence =
        track.indexes.empty() ? index.number <= 1 : index.number == track.indexes.back().number + 1;
    if (!in_sequence)
        return named + " out of order in track " + two_digits(track.number) +
               " (00 or 01 first, then numbered one by one)";
    if (index.frame < latest_frame[index.file])
        return named + " at " + std::string(time_word) + " is earlier in its file than the INDEX before it";
    latest_frame[index.file] = index.frame;
    track.indexes.push_back(index);
    return std::nullopt;
}

Problem SheetReader::gap_line(std::string_view rest, bool pregap) {
    const std::string keyword = pregap ? "PREGAP" : "POSTGAP";
    if (sheet.tracks.empty()) return keyword + " before any TRACK";
    CueTrack& track = sheet.tracks.back();
    uint32_t& gap = pregap ? track.pregap : track.postgap;
    const std::string_view time_word = take_word(rest);
    if (gap != 0) return keyword + " given twice for track " + two_digits(track.number);
    if (pregap && !track.indexes.empty()) return "PREGAP after the first INDEX of track " + two_digits(track.number);
    if (!parse_time(time_word, gap)) return keyword + " " + in_quotes(time_word) + " is no time " + TIME_FORM;
    if (!rest.empty()) return keyword + " has more than a time: " + in_quotes(rest);
    return std::nullopt;
}

// Where the data track's INDEX 01 lies in its file, and where the next track
// begins in the same file (has_end), in bytes. The frames between two indexes
// belong to the track of the earlier one, those before a file's first index to
// that index's track, each at its track's frame size.
struct FileSpan {
    uint64_t start = 0;
    uint64_t end = 0;
    bool has_end = false;
};

FileSpan span_in_file(const CueSheet& sheet, size_t data_track, size_t file) {
    FileSpan span;
    uint64_t bytes = 0;
    uint32_t last_frame = 0;
    uint32_t segment_frame_size = 0;  // of the track that the frames since last_frame belong to
    bool started = false;
    for (size_t t = 0; t < sheet.tracks.size(); ++t) {
        uint32_t frame_size = 0, user_offset = 0;
        cue_mode_layout(sheet.tracks[t].mode, frame_size, user_offset);
        for (const CueIndex& index : sheet.tracks[t].indexes) {
            if (index.file != file) continue;
            if (segment_frame_size == 0) segment_frame_size = frame_size;
            bytes += static_cast<uint64_t>(index.frame - last_frame) * segment_frame_size;
            last_frame = index.frame;
            segment_frame_size = frame_size;
            if (started && t > data_track) {
                span.end = bytes;
                span.has_end = true;
                return span;
            }
            if (t == data_track && index.number == 1) {
                span.start = bytes;
                started = true;
            }
        }
    }
    return span;
}

}  // namespace

void cue_mode_layout(CueMode mode, uint32_t& frame_size, uint32_t& offset) {
    const auto layout = [&](DataMode data, uint32_t size) {
        frame_size = size;
        offset = *user_offset(data, size);
    };
    switch (mode) {
        case CueMode::mode1_2048: return layout(DataMode::mode1, USER_BYTES);
        case CueMode::mode1_2352: return layout(DataMode::mode1, RAW_FRAME_BYTES);
        case CueMode::mode2_2336: return layout(DataMode::mode2, MODE2_FRAME_BYTES);
        case CueMode::mode2_2352: return layout(DataMode::mode2, RAW_FRAME_BYTES);
        case CueMode::audio: break;
    }
    frame_size = RAW_FRAME_BYTES, offset = 0;
}

Outcome<CueSheet, RipError> parse_cue_sheet(std::string_view text) {
    CueSheet sheet;
    SheetReader reader{sheet, {}};
    for (std::string_view rest = skip_byte_order_mark(text); !rest.empty();) {
        std::string_view line = trim(take_line(rest));
        ++reader.line;
        if (line.find('\0') != std::string_view::npos)
            return nul_byte_line(reader.line);
        const std::string_view keyword = take_word(line);
        Problem problem;
        if (same_word(keyword, "FILE"))
            problem = reader.file_line(line);
        else if (same_word(keyword, "TRACK"))
            problem = reader.track_line(line);
        else if (same_word(keyword, "INDEX"))
            problem = reader.index_line(line);
        else if (same_word(keyword, "PREGAP"))
            problem = reader.gap_line(line, true);
        else if (same_word(keyword, "POSTGAP"))
            problem = reader.gap_line(line, false);
        else if (same_word(keyword, "REM"))
            problem = reader.remark_line(line);
        if (problem) return malformed_line(reader.line, std::move(*problem));
    }
    if (sheet.tracks.empty()) return RipError{RipFailure::no_data_track, "", "no data track: no line of it is a TRACK"};
    if (!has_index_1(sheet.tracks.back()))
        return malformed_line(sheet.tracks.back().line,
                              "track " + two_digits(sheet.tracks.back().number) + " has no INDEX 01");
    return sheet;
}

namespace {

// unusable_file, its reason naming the FILE line and the name as written.
std::optional<RipError> unusable_named_file(const CueFile& file, const FoundFile& found) {
    std::optional<RipError> error = unusable_file(found);
    if (!error) return error;
    error->line = file.line;
    const char* which = error->why == RipFailure::missing_file    ? "is missing"
                        : error->why == RipFailure::name_too_long ? "is too long a name"
                                                                  : "is no regular file";
    error->reason = "FILE names " + in_quotes(file.name) + ", which " + which;
    return error;
}

const CueIndex& index_1(const CueTrack& track) {
    return *std::find_if(track.indexes.begin(), track.indexes.end(), [](const CueIndex& i) { return i.number == 1; });
}

uint32_t frame_size_of(CueMode mode) {
    uint32_t frame_size = 0, user_offset = 0;
    cue_mode_layout(mode, frame_size, user_offset);
    return frame_size;
}

// Track `t` as a data track from its INDEX 01 in `found` to the next track's
// first index in the same file or the file's end, numbered from `first_sector`.
Outcome<DataTrack, RipError> place_track(const CueSheet& sheet, size_t t, const FoundFile& found,
                                         uint64_t first_sector) {
    const CueTrack& data = sheet.tracks[t];
    const FileSpan span = span_in_file(sheet, t, index_1(data).file);
    DataTrack track;
    track.file = found.path;
    track.start = span.start;
    track.first_sector = first_sector;
    cue_mode_layout(data.mode, track.frame_size, track.user_offset);
    const uint64_t end = span.has_end ? std::min(span.end, found.size) : found.size;
    if (end < track.start || end - track.start < track.frame_size)
        return RipError{RipFailure::track_past_end, "",
                        "data track " + two_digits(data.number) + " begins at or past the end of " + found.shown +
                            ", which holds " + std::to_string(found.size) + " bytes",
                        data.line};
    track.sectors = (end - track.start) / track.frame_size;
    return track;
}

// The file of a data track's INDEX 01, which must be BINARY and regular.
Outcome<FoundFile, RipError> data_file(const CueSheet& sheet, const CueTrack& track, const FindFile& find) {
    const CueFile& file = sheet.files[index_1(track).file];
    if (file.type != CueFileType::binary)
        return malformed_line(file.line, "data track " + two_digits(track.number) + " lies in FILE " +
                                             in_quotes(file.name) + ", which is not BINARY");
    FoundFile found = find(file.name);
    if (const auto error = unusable_named_file(file, found)) return *error;
    return found;
}

// The bytes of audio in the WAVE file `file`: the length of its data chunk
// (what lies past the file's end not counted), or nothing when it is no RIFF
// WAVE file or has none, or was not opened. Only the chunks' headers are
// read; the samples are taken to be CD audio, 2352 bytes a frame, as a
// sheet's WAVE files are.
std::optional<uint64_t> wave_data_bytes(const host::ReadableFile* file) {
    constexpr int MAX_CHUNKS = 64;  // before the data: fmt, and a few of tags
    uint8_t riff[12];
    if (file == nullptr || !file->read_at(0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    uint64_t at = sizeof riff;
    for (int chunk = 0; chunk < MAX_CHUNKS && at + 8 <= file->size(); ++chunk) {
        uint8_t header[8];
        if (!file->read_at(at, header, sizeof header)) return std::nullopt;
        const uint64_t size = uint64_t{header[4]} | uint64_t{header[5]} << 8 | uint64_t{header[6]} << 16 |
                              uint64_t{header[7]} << 24;
        at += sizeof header;
        if (std::memcmp(header, "data", 4) == 0) return std::min(size, file->size() - at);
        at += size + (size & 1);  // chunks are padded to an even length
    }
    return std::nullopt;
}

// Frames between the end of `session` and the next session's first track that
// no file of a sheet holds: the lead-out (6750 frames after the first session,
// 2250 after a later one) and the next lead-in (4500).
uint64_t session_gap(uint32_t session) { return (session == 1 ? 6750 : 2250) + 4500; }
// The pregap of a session's first track, when the sheet gives none.
constexpr uint64_t SESSION_PREGAP = 150;

// Where the sheet's files and the frames of its indexes lie on the disc, walked
// in order: the disc address and file byte of the latest index.
struct DiscWalk {
    const CueSheet& sheet;
    const FindFile& find;
    uint64_t address = 0;
    size_t file = SIZE_MAX;
    uint64_t frame_in_file = 0, byte_in_file = 0;
    uint32_t segment_frame_size = 0;  // of the track that the frames since the latest index belong to

    // Moves on to the first frame of file `next`, past what remains of the
    // current file. The file must be raw frames (BINARY or MOTOROLA) or WAVE
    // audio, whose data chunk holds the frames.
    std::optional<RipError> enter_file(size_t next, uint32_t frame_size) {
        if (file != SIZE_MAX) {
            const CueFile& current = sheet.files[file];
            const FoundFile found = find(current.name);
            if (current.type == CueFileType::other) {
                RipError error{RipFailure::audio_length_unknown, found.path};
                error.line = current.line;
                return error;
            }
            if (const auto error = unusable_named_file(current, found)) return error;
            uint64_t size = found.size;
            if (current.type == CueFileType::wave) {
                const std::optional<uint64_t> audio = wave_data_bytes(found.file.get());
                if (!audio) {
                    RipError error{RipFailure::audio_length_unknown, found.path};
                    error.line = current.line;
                    return error;
                }
                size = *audio;
            }
            if (size > byte_in_file) address += (size - byte_in_file) / segment_frame_size;
        }
        file = next;
        frame_in_file = byte_in_file = 0;
        segment_frame_size = frame_size;
        return std::nullopt;
    }

    void reach(const CueIndex& index, uint32_t frame_size) {
        address += index.frame - frame_in_file;
        byte_in_file += uint64_t{index.frame - frame_in_file} * segment_frame_size;
        frame_in_file = index.frame;
        segment_frame_size = frame_size;
    }
};

// The disc address of every track's INDEX 01 up to track `last`: the frames of
// the files before it (from their sizes), the gaps that no file holds
// (PREGAP, POSTGAP), and between sessions whose tracks lie in different files,
// the lead-out and lead-in and, unless the sheet gives one, the pregap. In one
// file for every session the file holds those frames itself.
Outcome<std::vector<uint64_t>, RipError> index_1_addresses(const CueSheet& sheet, size_t last, const FindFile& find) {
    std::vector<uint64_t> addresses;
    DiscWalk walk{sheet, find};
    for (size_t t = 0; t <= last; ++t) {
        const CueTrack& track = sheet.tracks[t];
        const uint32_t frame_size = frame_size_of(track.mode);
        const bool new_session = t > 0 && track.session != sheet.tracks[t - 1].session;
        walk.address += track.pregap + (t > 0 ? sheet.tracks[t - 1].postgap : 0);
        for (const CueIndex& index : track.indexes) {
            if (index.file != walk.file) {
                if (const auto error = walk.enter_file(index.file, frame_size)) return *error;
                if (new_session && &index == &track.indexes.front())
                    walk.address += session_gap(sheet.tracks[t - 1].session) +
                                    (track.pregap == 0 && index.number == 1 ? SESSION_PREGAP : 0);
            }
            walk.reach(index, frame_size);
            if (index.number == 1) addresses.push_back(walk.address);
        }
    }
    return addresses;
}

bool is_data(const CueTrack& track) { return track.mode != CueMode::audio; }

// A disc of several sessions: every data track up to the last session that
// holds one, by disc address.
RipOutcome every_session(const CueSheet& sheet, const FindFile& find) {
    size_t last = 0;
    for (size_t t = 0; t < sheet.tracks.size(); ++t)
        if (is_data(sheet.tracks[t])) last = t;
    auto addresses = index_1_addresses(sheet, last, find);
    if (!addresses) return addresses.error();
    SessionTracks disc;
    for (size_t t = 0; t <= last; ++t) {
        const CueTrack& track = sheet.tracks[t];
        if (!is_data(track)) continue;
        auto found = data_file(sheet, track, find);
        if (!found) return found.error();
        const uint64_t address = addresses.value()[t];
        auto placed = place_track(sheet, t, *found, address);
        if (!placed) return placed.error();
        disc.add(std::move(*placed), address, track.session);
    }
    return disc.take();
}

// "its one track is", "its 3 tracks, the first on this line, are all".
std::string tracks_are(size_t count) {
    return count == 1 ? "its one track is" : "its " + std::to_string(count) + " tracks, the first on this line, are all";
}

}  // namespace

RipOutcome cue_tracks(std::string_view text, const FindFile& find) {
    auto parsed = parse_cue_sheet(text);
    if (!parsed) return parsed.error();
    const CueSheet& sheet = *parsed;
    const auto data = std::find_if(sheet.tracks.begin(), sheet.tracks.end(), is_data);
    if (data == sheet.tracks.end())
        return RipError{RipFailure::no_data_track, "",
                        "no data track: " + tracks_are(sheet.tracks.size()) + " AUDIO",
                        sheet.tracks.front().line};
    if (sheet.tracks.back().session > 1) return every_session(sheet, find);

    auto found = data_file(sheet, *data, find);
    if (!found) return found.error();
    auto placed = place_track(sheet, static_cast<size_t>(data - sheet.tracks.begin()), *found, 0);
    if (!placed) return placed.error();
    return single_track(std::move(*placed));
}
