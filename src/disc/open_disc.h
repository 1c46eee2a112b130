// Deciding which disc the command-line argument names, in one place: a table
// of the forms an argument may take, tried in order, each with the reader that
// opens it. Everything under disc/ is below this file.
//
// The order: a block device; a drive letter alone (E, E:, E:\, E:/); an
// existing file, an image read by its extension and content; an existing
// folder; a name with an image extension that names no file (the open error
// names it); a path with a separator, as a folder; else the first character
// is a drive letter when it is an ASCII letter (the disc's notice says which
// drive a longer word was read as), and the open error of that name when it
// is not. Messages quote the image, '/', the archive name; the
// folder, one separator, the archive name; or "E:\EVEGRAPH.BIN" for drive E.
#pragma once

#include <span>
#include <string>

#include "disc/disc.h"
#include "disc/disc_settings.h"

// The disc that `argument` names. One that cannot be read gives a DiscError
// (disc_error.h words it, with the archive that the run opens first): the
// disc as a whole, the image itself when this build cannot read its form or
// it is missing, or the file that a sheet names when that is missing. A
// playlist (.m3u) gives the disc of its first entry that holds every one of
// `archives`, the archives that the run reads; when none does, it cannot be
// read, its reason a line for each entry. `progress` is told how far the
// reading of an archive's track is (packed_disc.h), in bytes.
DiscOutcome open_disc(const std::string& argument, const DiscSettings& settings,
                      std::span<const char* const> archives, const VerifyProgress& progress = {});

// Whether `path` names, by its extension in any case, a sheet or descriptor
// read with files beside it (.cue, .toc, .ccd, .mds).
bool names_a_sheet(const std::string& path);
