// Playlists of discs, as emulator front ends keep one for each game of
// several discs: an .m3u is text (UTF-8, with or without its byte order mark,
// or UTF-16 with one, as sheet_text.h reads it), one name a line, each a disc
// image that resolves beside the playlist as a sheet's names do (find_beside).
// Lines end in LF, CR LF or CR; spaces and tabs around a name are dropped;
// empty lines and lines that begin with '#' (#EXTM3U, #EXTINF, comments) name
// nothing. Which entry becomes the disc is open_disc's to decide (and a label
// after '|', as RetroArch writes one, is open_disc's to drop).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disc/rip/rip_tracks.h"
#include "disc/track/data_track.h"
#include "host/readable_file.h"

// The most entries of a playlist that are tried; a game ships on a few discs.
constexpr size_t PLAYLIST_ENTRY_CAP = 16;

struct PlaylistEntry {
    uint32_t line = 0;  // counted from 1
    std::string name;   // as the playlist gives it
};

struct Playlist {
    std::vector<PlaylistEntry> entries;  // in the playlist's order, at most PLAYLIST_ENTRY_CAP
    uint32_t untried_line = 0;           // the line of the first entry past the cap; 0 when none is left out
};

// The entries of a playlist's text, already UTF-8 (see sheet_text_as_utf8).
Playlist parse_m3u(std::string_view text);

// The entries of the playlist file `path`: too_large past SHEET_SIZE_CAP (as
// any sheet), unreadable, malformed UTF-16 (its reason naming the playlist).
// The playlist is read through `files`. Throws std::bad_alloc when memory runs out.
Outcome<Playlist, RipError> read_m3u(const std::string& path, const host::FileOpener& files);
