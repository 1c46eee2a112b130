#include "host/host_disc.h"

#include <cerrno>
#include <cstdio>

#include "host/host_path.h"

namespace host {

namespace {

// Windows has no block devices by path.
class NoDevices final : public FileOpener {
public:
    std::unique_ptr<ReadableFile> open(const std::string&) const override { return nullptr; }
};

}  // namespace

int open_refusal(const std::string& path) {
    if (path.empty()) return ENOENT;
    const auto file = open_for_reading(path);
    if (!file) return file.error().number;
    std::fclose(*file);
    return 0;
}

std::vector<std::string> names_in_other_case(const std::string&) { return {}; }

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

char separator_for(const std::string& folder) {
    const size_t last = folder.find_last_of("/\\");
    return last != std::string::npos ? folder[last] : '\\';
}

std::string drive_file_path(char letter, const char* name) { return letter + std::string(":\\") + name; }

std::string drive_root(char letter) { return letter + std::string(":\\"); }

const char* current_folder_prefix() { return ".\\"; }

// No Windows name holds a colon: "E:" names drive E's current folder, which
// always exists, and never a folder here.
bool drive_letter_may_name_a_folder(const std::string& argument) { return argument.size() == 1; }

const FileOpener& block_devices() {
    static const NoDevices devices;
    return devices;
}

bool is_cd_drive(const std::string&) { return false; }

}  // namespace host
