// A disc kept as a CHD image (chdman createcd): the file system of its first
// data track, read hunk by hunk. Built only where zlib, liblzma and libFLAC
// are found.
#pragma once

#include <string>

#include "disc/disc.h"
#include "disc/disc_settings.h"

// The disc of the CHD image `path` (an existing regular file), its hunks
// decompressed ahead of the reads by settings.chd_threads threads (one: by
// the reading thread alone). One that cannot be read is unreadable, with the
// reason ("game.chd: hunk 12 fails its CRC"); one whose buffers cannot be had
// is the memory fault. Its reads throw std::bad_alloc when a hunk cannot be
// decompressed for want of memory.
DiscOutcome open_chd_disc(const std::string& path, const DiscSettings& settings);
