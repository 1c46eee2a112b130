// What the host's paths are alike in on every system; the rest is in
// host_path_posix.cpp and host_path_win32.cpp, of which the build takes one.
#include "host/host_path.h"

#include <memory>
#include <system_error>

namespace host {

std::filesystem::path native_path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string lexical_full_path(const std::string& path) {
    if (path.empty()) return path;
    try {
        std::error_code error;
        const std::filesystem::path full = std::filesystem::absolute(native_path(path), error);
        if (error) return path;
        const std::u8string text = full.lexically_normal().u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {  // a name the system cannot convert
        return path;
    }
}

bool same_file(const std::string& a, const std::string& b) {
    try {
        std::error_code error;
        return std::filesystem::equivalent(native_path(a), native_path(b), error) && !error;
    } catch (const std::exception&) {  // a name the system cannot convert
        return false;
    }
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

std::string FileOpener::shown(const std::string& path) const { return full_path(path); }

namespace {

class HostFiles final : public FileOpener {
public:
    std::unique_ptr<ReadableFile> open(const std::string& path) const override {
        auto file = std::make_unique<ReadOnlyFile>();
        if (!file->open(path)) return nullptr;
        return file;
    }
};

}  // namespace

const FileOpener& host_files() {
    static const HostFiles files;
    return files;
}

}  // namespace host
