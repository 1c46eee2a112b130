// Disc rips read without libcdio: cue sheets and cdrdao .toc files with their
// files, raw images given alone, CloneCD and Alcohol 120% sets. Each comes
// down to the data tracks that hold the ISO 9660 file system (see
// rip_tracks.h, track/data_track.h, iso9660/iso9660.h). This folder's parsers include disc/track/
// and host/ only; image_forms.h holds the one table of forms that this file,
// open_disc.cpp and packed_disc.cpp decide by, unread_forms.h the words for a
// form met where it is not read (DiscJuggler, an archive as a track...);
// m3u_playlist.h reads the playlists whose entries open_disc.cpp opens one
// by one. This file is the one that the disc readers above call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc/rip/rip_tracks.h"
#include "disc/track/data_track.h"
#include "host/readable_file.h"

// The most that is read of a cue sheet, .toc, .ccd or .mds; real ones are a few KiB.
constexpr uint64_t SHEET_SIZE_CAP = uint64_t{1} << 20;

// The data tracks of the rip that `path` names. The extension decides how it
// is read, as image_forms.h says: .cue a cue sheet, .toc a cdrdao table of
// contents, .ccd CloneCD (the .img of the same stem), .mds Alcohol, .nrg Nero (see nero.h; its failures carry a reason of their own);
// anything else is a raw image
// whose content tells its frames. A text sheet (cue, .toc, .ccd) in UTF-16
// with its byte order mark is read as the same text in UTF-8 (sheet_text.h);
// malformed UTF-16 is malformed, its reason naming the sheet. Names in sheets resolve as find_beside
// says, each name once however often the sheet gives it. A failure names a
// file (RipError::file) only for missing_file and not_a_regular_file: the
// file that the sheet or descriptor names, as resolved (for CloneCD the .img
// of the .ccd's stem; for Alcohol's "*.mdf" the .mdf of the .mds's stem). The
// others concern `path` itself: unreadable (no regular file, or it cannot be
// read), too_large, malformed, beyond_cd_limits, no_data_track,
// track_past_end, unknown_layout (its reason naming the form of
// image_forms.h that the file is, if any, in the words of unread_forms.h). A
// missing file whose packed copy lies beside it ("x.bin.zip") carries how to
// read that in RipError::note. Every file is opened through `files`: the
// sheet, each regular file it names (its size is the open file's), a raw
// image, each once when `files` hands the same path the same open file
// (OnceOpener). Throws std::bad_alloc when memory runs out.
RipOutcome locate_rip(const std::string& path, const host::FileOpener& files);

// A file that a sheet, descriptor or playlist names: the name as it is
// written there, and the line that gives it (0 for a name that a descriptor
// holds or that CloneCD's stem makes).
struct NamedFile {
    std::string name;
    uint32_t line = 0;
};

// The files that the sheet or descriptor (.cue, .toc, .ccd, .mds) or the
// playlist (.m3u) at `path` names, in its order, each name once; for a
// playlist its entries, and an entry's name before a label ('|') too. Empty
// for another form, or when the file cannot be read or parsed: its reader
// says why when it opens it. For a reader that unpacks only what a disc
// needs. The sheet is read through `files`. Throws std::bad_alloc when memory
// runs out.
std::vector<NamedFile> named_files(const std::string& path, const host::FileOpener& files);
