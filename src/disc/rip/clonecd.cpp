/*
 * Turns the text of a .ccd into a checked list of tracks, then places one data track in the raw
 * image as a byte range. parse_clonecd reads line by line and collects a TrackSection for each
 * track header. Checks that need a whole section, or two neighbouring ones, wait until the text is
 * used up. clonecd_tracks relies on the resulting order and checks: the next list element bounds
 * the chosen track, and its INDEX 1 is known to be present.
 */
#include "disc/rip/clonecd.h"

#include <algorithm>
#include <optional>

#include "disc/rip/sheet_text.h"

namespace {

constexpr uint32_t FRAME = RAW_FRAME_BYTES;
constexpr uint32_t MAX_TRACK = 99;
constexpr uint32_t MAX_ADDRESS = 9'999'999;  // far beyond any disc's last frame

// "TRACK 3" -> 3; false for any other section name.
bool track_section(std::string_view name, uint32_t& number) {
    // take_word cuts the word off the front of `name`, so parse_decimal sees only what follows it.
    // The range check also keeps `number` a valid subscript for `seen` in parse_clonecd.
    const std::string_view word = take_word(name);
    return same_word(word, "TRACK") && parse_decimal(name, 2, number) && number >= 1 && number <= MAX_TRACK;
}

// "[TRACK 3]", as a reason names the section.
std::string section_name(uint32_t number) { return "[TRACK " + std::to_string(number) + "]"; }

// A track section as it is read: the track, and the line of its header.
struct TrackSection {
    CloneCdTrack track;
    uint32_t line = 0;
    // Needed because mode 0 means audio, so the default value cannot show that MODE= was absent;
    // the indexes use -1 for that.
    bool has_mode = false;
};

// Sets a key of a track section; what breaks the format otherwise.
std::optional<std::string> set_track_key(TrackSection& section, std::string_view key, std::string_view value) {
    // A key given twice in a section is no error: the later value replaces the earlier one.
    uint32_t number = 0;
    if (same_word(key, "MODE")) {
        if (!parse_decimal(value, 1, number) || number > 2)
            return "MODE=" + std::string(value) + " in " + section_name(section.track.number) +
                   " (0 audio, 1 MODE1 or 2 MODE2 are read)";
        section.track.mode = number;
        section.has_mode = true;
        return std::nullopt;
    }
    std::string_view rest = key;
    if (!same_word(take_word(rest), "INDEX")) return std::nullopt;  // FLAGS and the like
    uint32_t index = 0;
    if (!parse_decimal(rest, 2, index) || (index != 0 && index != 1)) return std::nullopt;  // INDEX 2 and later
    if (!parse_decimal(value, 7, number) || number > MAX_ADDRESS)
        return std::string(key) + "=" + std::string(value) + " in " + section_name(section.track.number) +
               ", which is no disc address (a decimal number below 10000000)";
    (index == 0 ? section.track.index0 : section.track.index1) = number;
    return std::nullopt;
}

// Where a track begins on the disc: at its pregap when it has one.
int64_t first_address(const CloneCdTrack& track) { return track.index0 >= 0 ? track.index0 : track.index1; }

// What a whole track section lacks, once the text is read.
std::optional<std::string> incomplete_section(const TrackSection& section) {
    const std::string name = section_name(section.track.number);
    if (!section.has_mode) return name + " has no MODE= (0 audio, 1 MODE1 or 2 MODE2)";
    if (section.track.index1 < 0) return name + " has no INDEX 1= (the disc address where the track begins)";
    // INDEX 1 is known to be non-negative here, so an absent INDEX 0, held as -1, passes this
    // test.
    if (section.track.index0 > section.track.index1)
        return name + " has INDEX 0=" + std::to_string(section.track.index0) + " after its INDEX 1=" +
               std::to_string(section.track.index1);
    return std::nullopt;
}

}  // namespace

Outcome<std::vector<CloneCdTrack>, RipError> parse_clonecd(std::string_view text) {
    std::vector<TrackSection> sections;
    std::vector<bool> seen(MAX_TRACK + 1, false);
    bool in_track = false;
    uint32_t line_number = 0;
    for (std::string_view rest = skip_byte_order_mark(text); !rest.empty();) {
        const std::string_view line = trim(take_line(rest));
        ++line_number;
        // Tested before comments and foreign sections are skipped, so a NUL byte there is refused
        // too.
        if (line.find('\0') != std::string_view::npos)
            return nul_byte_line(line_number);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // This also turns away a lone "[", so the line has at least two characters when size()
            // - 2 is taken below.
            if (line.back() != ']') return malformed_line(line_number, "a section header without its closing ']'");
            uint32_t number = 0;
            // Any other section clears in_track, which keeps its keys from landing in the track
            // before it. While in_track is true, `sections` has an entry for back() to return.
            in_track = track_section(trim(line.substr(1, line.size() - 2)), number);
            if (!in_track) continue;
            if (seen[number]) return malformed_line(line_number, "a second " + section_name(number) + " section");
            seen[number] = true;
            sections.push_back({{number, 0, -1, -1}, line_number, false});
            continue;
        }
        const size_t equals = line.find('=');
        if (!in_track || equals == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, equals));
        if (auto problem = set_track_key(sections.back(), key, trim(line.substr(equals + 1))))
            return malformed_line(line_number, std::move(*problem));
    }
    // Runs before the neighbour check, which compares INDEX 1 values and would otherwise meet a
    // -1.
    for (const TrackSection& section : sections)
        if (auto problem = incomplete_section(section)) return malformed_line(section.line, std::move(*problem));
    // Sections may stand in any order in the text; `seen` has ruled out equal numbers.
    std::sort(sections.begin(), sections.end(),
              [](const TrackSection& a, const TrackSection& b) { return a.track.number < b.track.number; });
    for (size_t i = 1; i < sections.size(); ++i)
        if (first_address(sections[i].track) < sections[i - 1].track.index1)
            return malformed_line(sections[i].line, section_name(sections[i].track.number) + " begins at address " +
                                                        std::to_string(first_address(sections[i].track)) +
                                                        ", before the INDEX 1=" +
                                                        std::to_string(sections[i - 1].track.index1) + " of " +
                                                        section_name(sections[i - 1].track.number));
    if (sections.empty()) return RipError{RipFailure::no_data_track};
    std::vector<CloneCdTrack> tracks;
    tracks.reserve(sections.size());
    for (const TrackSection& section : sections) tracks.push_back(section.track);
    return tracks;
}

RipOutcome clonecd_tracks(std::string_view text, const std::string& image_name, const FindFile& find) {
    const auto parsed = parse_clonecd(text);
    if (!parsed) return parsed.error();
    const std::vector<CloneCdTrack>& tracks = *parsed;
    const auto data =
        std::find_if(tracks.begin(), tracks.end(), [](const CloneCdTrack& t) { return t.mode != 0; });
    if (data == tracks.end()) return RipError{RipFailure::no_data_track};

    const FoundFile image = find(image_name);
    if (const auto error = unusable_file(image)) return *error;
    DataTrack result;
    result.file = image.path;
    // The parser leaves index1 between 0 and 9,999,999, so the cast keeps its value; the product
    // can pass 32 bits.
    result.start = static_cast<uint64_t>(data->index1) * FRAME;
    result.frame_size = FRAME;
    result.user_offset = *user_offset(data->mode == 1 ? DataMode::mode1 : DataMode::mode2, FRAME);
    const auto next = data + 1;
    // With INDEX 1 at 150 and the next track's INDEX 0 at 1000, start is 352,800 and end
    // 2,352,000, giving 850 sectors. An image of 1,000,000 bytes lowers end to its size and leaves
    // 275, the partial frame dropped.
    const uint64_t end =
        next == tracks.end() ? image.size : std::min(image.size, static_cast<uint64_t>(first_address(*next)) * FRAME);
    // The order matters: the subtraction is unsigned and would wrap if end lay before start.
    if (end < result.start || end - result.start < FRAME) return RipError{RipFailure::track_past_end};
    result.sectors = (end - result.start) / FRAME;
    return single_track(std::move(result));
}
