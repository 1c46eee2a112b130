#include "disc/rip/clonecd.h"

#include <algorithm>

#include "disc/rip/sheet_text.h"

namespace {

constexpr uint32_t FRAME = RAW_FRAME_BYTES;
constexpr uint32_t MAX_TRACK = 99;
constexpr uint32_t MAX_ADDRESS = 9'999'999;  // far beyond any disc's last frame

// "TRACK 3" -> 3; false for any other section name.
bool track_section(std::string_view name, uint32_t& number) {
    const std::string_view word = take_word(name);
    return same_word(word, "TRACK") && parse_decimal(name, 2, number) && number >= 1 && number <= MAX_TRACK;
}

// Sets a key of a track section; false for a value that breaks the format.
bool set_track_key(CloneCdTrack& track, std::string_view key, std::string_view value) {
    uint32_t number = 0;
    if (same_word(key, "MODE")) {
        if (!parse_decimal(value, 1, number) || number > 2) return false;
        track.mode = number;
        return true;
    }
    std::string_view rest = key;
    if (!same_word(take_word(rest), "INDEX")) return true;  // FLAGS and the like
    uint32_t index = 0;
    if (!parse_decimal(rest, 2, index) || (index != 0 && index != 1)) return true;  // INDEX 2 and later
    if (!parse_decimal(value, 7, number) || number > MAX_ADDRESS) return false;
    (index == 0 ? track.index0 : track.index1) = number;
    return true;
}

// Where a track begins on the disc: at its pregap when it has one.
int64_t first_address(const CloneCdTrack& track) { return track.index0 >= 0 ? track.index0 : track.index1; }

}  // namespace

Outcome<std::vector<CloneCdTrack>, RipFailure> parse_clonecd(std::string_view text) {
    std::vector<CloneCdTrack> tracks;
    if (text.find('\0') != std::string_view::npos) return RipFailure::malformed;
    std::vector<bool> seen(MAX_TRACK + 1, false);
    std::vector<bool> has_mode;
    bool in_track = false;
    for (std::string_view rest = skip_byte_order_mark(text); !rest.empty();) {
        const std::string_view line = trim(take_line(rest));
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return RipFailure::malformed;
            uint32_t number = 0;
            in_track = track_section(trim(line.substr(1, line.size() - 2)), number);
            if (!in_track) continue;
            if (seen[number]) return RipFailure::malformed;
            seen[number] = true;
            tracks.push_back({number, 0, -1, -1});
            has_mode.push_back(false);
            continue;
        }
        const size_t equals = line.find('=');
        if (!in_track || equals == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, equals));
        if (!set_track_key(tracks.back(), key, trim(line.substr(equals + 1)))) return RipFailure::malformed;
        if (same_word(key, "MODE")) has_mode.back() = true;
    }
    for (size_t i = 0; i < tracks.size(); ++i)
        if (!has_mode[i] || tracks[i].index1 < 0 || (tracks[i].index0 > tracks[i].index1)) return RipFailure::malformed;
    std::sort(tracks.begin(), tracks.end(),
              [](const CloneCdTrack& a, const CloneCdTrack& b) { return a.number < b.number; });
    for (size_t i = 1; i < tracks.size(); ++i)
        if (first_address(tracks[i]) < tracks[i - 1].index1) return RipFailure::malformed;
    if (tracks.empty()) return RipFailure::no_data_track;
    return tracks;
}

RipOutcome clonecd_tracks(std::string_view text, const std::string& image_name, const FindFile& find) {
    const auto parsed = parse_clonecd(text);
    if (!parsed) return RipError{parsed.error()};
    const std::vector<CloneCdTrack>& tracks = *parsed;
    const auto data =
        std::find_if(tracks.begin(), tracks.end(), [](const CloneCdTrack& t) { return t.mode != 0; });
    if (data == tracks.end()) return RipError{RipFailure::no_data_track};

    const FoundFile image = find(image_name);
    if (const auto error = unusable_file(image)) return *error;
    DataTrack result;
    result.file = image.path;
    result.start = static_cast<uint64_t>(data->index1) * FRAME;
    result.frame_size = FRAME;
    result.user_offset = *user_offset(data->mode == 1 ? DataMode::mode1 : DataMode::mode2, FRAME);
    const auto next = data + 1;
    const uint64_t end =
        next == tracks.end() ? image.size : std::min(image.size, static_cast<uint64_t>(first_address(*next)) * FRAME);
    if (end < result.start || end - result.start < FRAME) return RipError{RipFailure::track_past_end};
    result.sectors = (end - result.start) / FRAME;
    return single_track(std::move(result));
}
