// What the host's paths are alike in on every system; the rest is in
// host_path_posix.cpp and host_path_win32.cpp, of which the build takes one.
#include "host/host_path.h"

namespace host {

std::filesystem::path native_path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

}  // namespace host
