// The host's paths on Linux and other POSIX systems: the path's bytes are
// handed to the system calls as they are.
#include "host/host_path.h"
#include "host/read_at_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

namespace host {

bool is_folder_separator(char c) { return c == '/'; }

bool is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

PathInfo path_info(const std::string& path) {
    struct stat info;
    // The empty path is sorted out before errno is looked at, since errno means something only
    // after a stat that failed. stat follows links, so a link whose target is gone counts as
    // missing.
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        if (!path.empty() && errno == ENAMETOOLONG) return {PathKind::too_long, 0};
        // ENOTDIR means that a file stands where the path needs a folder, as in "a.bin/b"; a
        // refusal such as EACCES becomes other, since the name may well exist.
        return {errno == ENOENT || errno == ENOTDIR || path.empty() ? PathKind::missing : PathKind::other, 0};
    }
    if (S_ISREG(info.st_mode)) return {PathKind::regular, static_cast<uint64_t>(info.st_size)};
    if (S_ISDIR(info.st_mode)) return {PathKind::folder, 0};
    if (S_ISBLK(info.st_mode)) return {PathKind::block_device, 0};
    return {PathKind::other, 0};
}

std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    // A folder that cannot be listed for want of memory says nothing of its
    // names: it is the run's memory failure, not a folder without them.
    if (dir == nullptr && errno == ENOMEM) throw std::bad_alloc();
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

Outcome<std::FILE*, SystemError> open_for_reading(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return SystemError{errno};
    return file;
}

Outcome<int, SystemError> create_new_file(const std::string& path) {
    // O_EXCL makes the test for the name and the creation one step: a name already there, even a
    // dangling link, gives EEXIST.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) return SystemError{errno};
    return descriptor;
}

bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

std::optional<SystemError> replace_file(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
    return SystemError{errno};
}

bool create_folders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path), error);
    // The error is left unread because the result is judged by what stands at the path afterwards,
    // so a folder that was already there counts as success.
    return path_info(path).kind == PathKind::folder;
}

std::string full_path(const std::string& path) { return lexical_full_path(path); }

bool remove_file_unless_written(const std::string&) { return false; }

// Never asked: an open file stops no replacement here.
std::string in_use_words(const std::string&) { return "in use by another program"; }

namespace {

// The folders of `folder` that do not exist yet, innermost first.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    std::filesystem::path at = folder.lexically_normal();
    if (!at.has_filename()) at = at.parent_path();  // "out/" is the folder "out"
    for (; !at.empty() && !std::filesystem::exists(at, error) && !error; at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    return missing;
}

}  // namespace

Outcome<std::vector<std::string>, FolderRefusal> make_folders(const std::string& path) {
    const std::filesystem::path folder = native_path(path);
    std::vector<std::string> made;
    for (const std::filesystem::path& missing : missing_folders(folder)) made.push_back(missing.native());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error && !std::filesystem::is_directory(folder, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error) return FolderRefusal{error.message()};
    return made;
}

bool remove_empty_folder(const std::string& path) {
    std::error_code error;
    return std::filesystem::remove(std::filesystem::path(path), error);
}

// Opened without blocking, so that a FIFO of that name cannot make the run
// wait, and kept only when it is a regular file.
bool ReadOnlyFile::open(const std::string& path) {
    close();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return false;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    handle_ = descriptor;
    size_ = static_cast<uint64_t>(info.st_size);
    return true;
}

void ReadOnlyFile::close() {
    if (handle_ != NO_HANDLE) ::close(static_cast<int>(handle_));
    handle_ = NO_HANDLE;
    size_ = 0;
}

bool ReadOnlyFile::is_open() const { return handle_ != NO_HANDLE; }

bool ReadOnlyFile::read_at(uint64_t offset, uint8_t* dest, size_t count) const {
    if (handle_ == NO_HANDLE || offset > size_ || count > size_ - offset) return false;
    return read_exactly_at(static_cast<int>(handle_), offset, dest, count);
}

}  // namespace host
