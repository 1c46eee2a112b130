// Deciding which disc the command-line argument names, in one place: a table
// of the forms an argument may take, tried in order, each with the reader that
// opens it. Everything under disc/ is below this file.
//
// The order: a block device; a drive letter alone (E, E:, E:\, E:/); an
// existing file, an image read by its extension and content; an existing
// folder; a name with an image extension that names no file (the open error
// names it); a path with a separator, as a folder; else the first character
// is a drive letter. Messages quote the image, '/', the archive name; the
// folder, one separator, the archive name; or "E:\EVEGRAPH.BIN" for drive E.
#pragma once

#include <string>

#include "disc/disc.h"
#include "disc/disc_settings.h"

// The disc that `argument` names. A disc that cannot be read at all fails with
// the open error for `first_archive`, for the image itself when this build
// cannot read its form or it is missing, or for the file a sheet names that
// is missing; the reason says which.
DiscOutcome open_disc(const std::string& argument, const char* first_archive, const DiscSettings& settings = {});
