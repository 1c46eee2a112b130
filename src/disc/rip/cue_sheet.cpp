#include "disc/rip/cue_sheet.h"

#include <algorithm>

#include "disc/rip/sheet_text.h"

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

// mm:ss:ff, minutes of up to three digits, seconds below 60, frames below 75.
bool parse_time(std::string_view text, uint32_t& frames) {
    const size_t first = text.find(':');
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    uint32_t minutes = 0, seconds = 0, frame = 0;
    if (!parse_decimal(text.substr(0, first), 3, minutes) ||
        !parse_decimal(text.substr(first + 1, second - first - 1), 2, seconds) ||
        !parse_decimal(text.substr(second + 1), 2, frame) || seconds >= 60 || frame >= 75)
        return false;
    frames = (minutes * 60 + seconds) * 75 + frame;
    return true;
}

bool has_index_1(const CueTrack& track) {
    return std::any_of(track.indexes.begin(), track.indexes.end(), [](const CueIndex& i) { return i.number == 1; });
}

// The sheet being read, and for each of its files the frame of the latest
// INDEX in it, which the next may not precede.
struct SheetReader {
    CueSheet& sheet;
    std::vector<int64_t> latest_frame;

    bool file_line(std::string_view rest);
    bool track_line(std::string_view rest);
    bool index_line(std::string_view rest);
    bool gap_line(std::string_view rest, bool pregap);
};

bool SheetReader::file_line(std::string_view rest) {
    std::string_view name, type;
    if (!rest.empty() && rest.front() == '"') {
        const size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) return false;
        name = rest.substr(1, close - 1);
        type = trim(rest.substr(close + 1));
    } else {
        // Unquoted: the name runs up to the type word, spaces and all.
        const size_t gap = rest.find_last_of(" \t");
        if (gap == std::string_view::npos) return false;
        name = trim(rest.substr(0, gap));
        type = rest.substr(gap + 1);
    }
    if (name.empty() || type.empty() || type.find_first_of(" \t") != std::string_view::npos) return false;
    sheet.files.push_back({std::string(name), parse_file_type(type)});
    latest_frame.push_back(-1);
    return true;
}

bool SheetReader::track_line(std::string_view rest) {
    if (sheet.files.empty()) return false;
    if (!sheet.tracks.empty() && !has_index_1(sheet.tracks.back())) return false;
    const std::string_view number_word = take_word(rest);
    const std::string_view mode_word = take_word(rest);
    CueTrack track;
    if (!rest.empty() || !parse_decimal(number_word, 2, track.number) || track.number == 0 ||
        track.number > MAX_TRACK || !parse_mode(mode_word, track.mode))
        return false;
    if (!sheet.tracks.empty() && track.number != sheet.tracks.back().number + 1) return false;
    sheet.tracks.push_back(track);
    return true;
}

bool SheetReader::index_line(std::string_view rest) {
    if (sheet.tracks.empty()) return false;
    CueTrack& track = sheet.tracks.back();
    const std::string_view number_word = take_word(rest);
    const std::string_view time_word = take_word(rest);
    CueIndex index;
    index.file = sheet.files.size() - 1;
    if (!rest.empty() || !parse_decimal(number_word, 2, index.number) || index.number > MAX_INDEX ||
        !parse_time(time_word, index.frame))
        return false;
    const bool in_sequence =
        track.indexes.empty() ? index.number <= 1 : index.number == track.indexes.back().number + 1;
    if (!in_sequence || index.frame < latest_frame[index.file]) return false;
    latest_frame[index.file] = index.frame;
    track.indexes.push_back(index);
    return true;
}

bool SheetReader::gap_line(std::string_view rest, bool pregap) {
    if (sheet.tracks.empty()) return false;
    CueTrack& track = sheet.tracks.back();
    uint32_t& gap = pregap ? track.pregap : track.postgap;
    const std::string_view time_word = take_word(rest);
    if (!rest.empty() || gap != 0 || (pregap && !track.indexes.empty())) return false;
    return parse_time(time_word, gap);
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

void cue_mode_layout(CueMode mode, uint32_t& frame_size, uint32_t& user_offset) {
    switch (mode) {
        case CueMode::mode1_2048: frame_size = 2048, user_offset = 0; return;
        case CueMode::mode1_2352: frame_size = 2352, user_offset = 16; return;
        case CueMode::mode2_2336: frame_size = 2336, user_offset = 8; return;
        case CueMode::mode2_2352: frame_size = 2352, user_offset = 24; return;
        case CueMode::audio: break;
    }
    frame_size = 2352, user_offset = 0;
}

RipFailure parse_cue_sheet(std::string_view text, CueSheet& sheet) {
    sheet = CueSheet{};
    if (text.find('\0') != std::string_view::npos) return RipFailure::malformed;
    SheetReader reader{sheet, {}};
    for (std::string_view rest = skip_byte_order_mark(text); !rest.empty();) {
        std::string_view line = trim(take_line(rest));
        const std::string_view keyword = take_word(line);
        bool good = true;
        if (same_word(keyword, "FILE"))
            good = reader.file_line(line);
        else if (same_word(keyword, "TRACK"))
            good = reader.track_line(line);
        else if (same_word(keyword, "INDEX"))
            good = reader.index_line(line);
        else if (same_word(keyword, "PREGAP"))
            good = reader.gap_line(line, true);
        else if (same_word(keyword, "POSTGAP"))
            good = reader.gap_line(line, false);
        if (!good) return RipFailure::malformed;
    }
    if (sheet.tracks.empty()) return RipFailure::no_data_track;
    if (!has_index_1(sheet.tracks.back())) return RipFailure::malformed;
    return RipFailure::none;
}

RipFailure cue_data_track(std::string_view text, const FindFile& find, DataTrack& track, std::string& missing) {
    missing.clear();
    CueSheet sheet;
    const RipFailure failure = parse_cue_sheet(text, sheet);
    if (failure != RipFailure::none) return failure;
    const auto data = std::find_if(sheet.tracks.begin(), sheet.tracks.end(),
                                   [](const CueTrack& t) { return t.mode != CueMode::audio; });
    if (data == sheet.tracks.end()) return RipFailure::no_data_track;
    const auto start_index = std::find_if(data->indexes.begin(), data->indexes.end(),
                                          [](const CueIndex& i) { return i.number == 1; });
    const CueFile& file = sheet.files[start_index->file];
    if (file.type != CueFileType::binary) return RipFailure::malformed;

    const FileSpan span = span_in_file(sheet, static_cast<size_t>(data - sheet.tracks.begin()), start_index->file);
    const FoundFile found = find(file.name);
    if (found.kind != FileKind::regular) {
        missing = found.path;
        return found.kind == FileKind::missing ? RipFailure::missing_file : RipFailure::not_a_regular_file;
    }
    DataTrack result;
    result.file = found.path;
    result.start = span.start;
    cue_mode_layout(data->mode, result.frame_size, result.user_offset);
    const uint64_t end = span.has_end ? std::min(span.end, found.size) : found.size;
    if (end < result.start || end - result.start < result.frame_size) return RipFailure::track_past_end;
    result.sectors = (end - result.start) / result.frame_size;
    track = result;
    return RipFailure::none;
}
