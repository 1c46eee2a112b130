// A disc kept as a CHD image (chdman createcd): the file system of its first
// data track, read hunk by hunk. Built only where zlib, liblzma and libFLAC
// are found.
#pragma once

#include <memory>
#include <string>

#include "disc/disc.h"

// The disc that `argument` names when it is an existing regular file ending in
// .chd (any case); null otherwise. A CHD that cannot be read gives the open
// error for its first archive.
std::unique_ptr<Disc> select_chd_disc(const std::string& argument);
