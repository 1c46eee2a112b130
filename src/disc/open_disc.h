// Deciding which disc the command-line argument names, in one place: a table
// of the forms an argument may take, tried in order, each with the reader that
// opens it. Everything under disc/ is below this file.
//
// The argument names a disc image or a drive device (where the image readers
// are built in), or the disc's root folder (it contains a '/', or, on POSIX
// systems, it names an existing folder), or else its first character is a
// drive letter. Messages quote the image or folder, '/', the archive name in
// the first two cases, and "E:\EVEGRAPH.BIN" for drive letter E in the last.
#pragma once

#include <string>

#include "disc/disc.h"

// How a disc is read: the threads a reader may use (a CHD image's
// decompression), the run's job count.
struct DiscSettings {
    int jobs = 1;
};

// The disc that `argument` names. A disc that cannot be read at all fails with
// the open error for `first_archive` (or for the file a sheet names that is
// missing), as the first pass would have met it.
DiscOutcome open_disc(const std::string& argument, const char* first_archive, const DiscSettings& settings = {});
