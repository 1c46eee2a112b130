#include "disc/folder_disc.h"

#include <cerrno>
#include <cstring>

#include "host/host_path.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

FILE* open_host(const std::string& path) { return host::open_for_reading(path); }

#else

bool is_folder(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Opens a regular file for reading. Anything else of that name is no archive:
// a folder, or a FIFO, socket or device, which could make the run wait
// forever. Opening without blocking and testing the kind then never blocks.
FILE* open_file(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        errno = EISDIR;
        return nullptr;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr) ::close(descriptor);
    return file;
}

// Discs mounted on Linux often show their names in lower case: when the exact
// name is missing, a name in the same folder that differs only in case is used.
FILE* open_host(const std::string& path) {
    if (path.empty()) return nullptr;
    FILE* file = open_file(path);
    if (file != nullptr || errno != ENOENT) return file;

    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return nullptr;
    while (const dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            file = open_file(folder + entry->d_name);
            if (file != nullptr) break;
        }
    }
    closedir(dir);
    return file;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

#endif

}  // namespace

FileDisc::FileDisc(const char* argument) : argument_(argument) {
    is_folder_ = std::strchr(argument, '/') != nullptr;
#ifndef _WIN32
    if (!is_folder_ && argument[0] != '\0') is_folder_ = is_folder(argument);
#endif
}

std::string FileDisc::path_of(const char* name) const {
    if (is_folder_) {
        std::string path = argument_;
        if (path.back() != '/') path += '/';
        return path + name;
    }
    // The template "Q:\NAME" with its first character replaced by the drive
    // letter; an empty argument puts its terminating zero there, an empty path.
    if (argument_.empty()) return "";
    return argument_[0] + std::string(":\\") + name;
}

std::string FileDisc::host_path(const char* name) const {
#ifdef _WIN32
    return path_of(name);
#else
    if (is_folder_) return path_of(name);
    if (argument_.empty() || !is_ascii_letter(argument_[0])) return "";
    const char letter = static_cast<char>(argument_[0] | 0x20);
    return std::string("/mnt/") + letter + "/" + name;
#endif
}

Result FileDisc::open(const char* name) {
    close();
    archive_ = open_host(host_path(name));
    if (archive_ == nullptr) return Failure{Message::open, path_of(name)};
    return {};
}

int32_t FileDisc::read(uint8_t* dest, int32_t size) {
    if (archive_ == nullptr || size <= 0) return 0;
    return static_cast<int32_t>(std::fread(dest, 1, static_cast<size_t>(size), archive_));
}

void FileDisc::close() {
    if (archive_ != nullptr) std::fclose(archive_);
    archive_ = nullptr;
}
