/*
 * Turns a playlist into numbered names: read_m3u loads the file and converts it to UTF-8, then
 * hands the text to parse_m3u, which walks it line by line. The names are kept as written, without
 * a look at the images they point to.
 */
#include "disc/rip/m3u_playlist.h"

#include "disc/rip/rip.h"
#include "disc/rip/sheet_text.h"
#include "host/host_files.h"
#include "host/host_path.h"

Playlist parse_m3u(std::string_view text) {
    Playlist playlist;
    uint32_t line_number = 0;
    for (std::string_view rest = skip_byte_order_mark(text); !rest.empty();) {
        const std::string_view line = trim(take_line(rest));
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        // Tested only once a further name turns up, so 16 names followed by comments leave
        // untried_line at 0.
        if (playlist.entries.size() == PLAYLIST_ENTRY_CAP) {
            playlist.untried_line = line_number;
            break;
        }
        playlist.entries.push_back({line_number, std::string(line)});
    }
    return playlist;
}

Outcome<Playlist, RipError> read_m3u(const std::string& path, const host::FileOpener& files) {
    auto bytes = read_small_file(files, path, SHEET_SIZE_CAP);
    if (!bytes)
        return RipError{bytes.error() == SmallFileFailure::too_large ? RipFailure::too_large : RipFailure::unreadable};
    const auto text = sheet_text_as_utf8(std::move(*bytes));
    if (!text) return RipError{RipFailure::malformed, "", files.shown(path) + " " + text.error().reason};
    return parse_m3u(*text);
}
