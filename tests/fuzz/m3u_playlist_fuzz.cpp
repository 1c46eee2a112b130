// Fuzz target: the playlist parser over any bytes, read as a playlist file is
// (UTF-16 with its byte order mark converted first). Every entry must be a
// name the parser promises: not empty, no comment, no line end, nothing blank
// around it, on a line after the one before, at most the cap of them.
#include <string>

#include "disc/rip/m3u_playlist.h"
#include "disc/rip/sheet_text.h"
#include "rip_fuzz.h"

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

static void check_playlist(const Playlist& playlist) {
    if (playlist.entries.size() > PLAYLIST_ENTRY_CAP) fuzz_fail("more entries than are tried");
    uint32_t line = 0;
    for (const PlaylistEntry& entry : playlist.entries) {
        const std::string& name = entry.name;
        if (name.empty() || name.front() == '#') fuzz_fail("an empty line or a comment taken for an entry");
        if (name.find_first_of("\r\n") != std::string::npos) fuzz_fail("an entry across a line end");
        if (is_blank(name.front()) || is_blank(name.back())) fuzz_fail("an entry with blanks around it");
        if (entry.line <= line) fuzz_fail("entries out of the order of their lines");
        line = entry.line;
    }
    if (playlist.untried_line != 0 &&
        (playlist.entries.size() != PLAYLIST_ENTRY_CAP || playlist.untried_line <= line))
        fuzz_fail("an untried entry before the cap is reached");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = sheet_text_as_utf8(std::string(reinterpret_cast<const char*>(data), size));
    if (text) check_playlist(parse_m3u(*text));
    return 0;
}
