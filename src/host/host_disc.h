// What the disc readers ask of the host beyond plain files: opening an
// archive of a folder or a mounted disc, and telling a CD drive from another
// block device. The POSIX and Windows answers are in host_disc_posix.cpp and
// host_disc_win32.cpp.
#pragma once

#include <cstdio>
#include <string>

#include "failure.h"

namespace host {

// The errno-like number of an archive that names something else than a
// regular file (a FIFO, socket or device).
constexpr int NOT_REGULAR_FILE = -1;

// Opens the regular file `path` for reading without ever waiting on a FIFO or
// device; on POSIX systems, when the exact name is missing, a name in the same
// folder that differs only in ASCII case (mounted discs often show their names
// in lower case). Fails with the system's error number (EISDIR for a folder,
// NOT_REGULAR_FILE for anything else that is no regular file).
Outcome<std::FILE*, int> open_archive_file(const std::string& path);

// Whether the block device `device` answers as a CD drive does (always false
// where the host has no block devices).
bool is_cd_drive(const std::string& device);

}  // namespace host
