// A disc kept as a CHD image (chdman createcd): the file system of its first
// data track, read hunk by hunk. Built only where zlib, liblzma and libFLAC
// are found.
#pragma once

#include <memory>
#include <string>

#include "disc/disc.h"

// The disc of the CHD image `path` (an existing regular file). One that cannot
// be read gives the open error for `first_archive`.
DiscOutcome open_chd_disc(const std::string& path, const char* first_archive);
