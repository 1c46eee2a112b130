/*
 * Opens archives through host_path and takes no device for a CD drive.
 */
#include "host/host_disc.h"

#include <cerrno>

#include "host/host_path.h"

namespace host {

Outcome<std::FILE*, int> open_archive_file(const std::string& path) {
    if (path.empty()) return ENOENT;
    const auto file = open_for_reading(path);
    // The error type here is a plain int, so only the number is passed on.
    if (!file) return file.error().number;
    return *file;
}

bool is_cd_drive(const std::string&) { return false; }

}  // namespace host
