#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/host_path.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
int write_some(int descriptor, const uint8_t* bytes, size_t size) {
    return _write(descriptor, bytes, static_cast<unsigned>(size > 1u << 30 ? 1u << 30 : size));
}
int close_file(int descriptor) { return _close(descriptor); }
int process_id() { return _getpid(); }
#else
ssize_t write_some(int descriptor, const uint8_t* bytes, size_t size) { return ::write(descriptor, bytes, size); }
int close_file(int descriptor) { return close(descriptor); }
int process_id() { return static_cast<int>(getpid()); }
#endif

// A name beside the final one that no other run can be using; false when it
// does not fit.
bool temporary_name(const char* name, TemporaryName& temporary) {
    const int length = std::snprintf(temporary.data(), temporary.size(), ".%s.%d.tmp", name, process_id());
    return length > 0 && static_cast<size_t>(length) < temporary.size();
}

// 0, or the error that stopped the writing (a write of nothing counts as a full disk).
int write_all(int descriptor, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const auto written = write_some(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        done += static_cast<size_t>(written);
    }
    return 0;
}

std::string system_words(int error) { return std::generic_category().message(error); }

std::string absolute_folder(const std::string& path) {
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(path.empty() ? "." : path, failed);
    return (failed ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

std::string joined(const std::string& folder, const char* name) {
    return (std::filesystem::path(folder) / name).lexically_normal().string();
}

}  // namespace

Failure FolderError::failure_for(const char* name) const {
    return {Message::create, name, "cannot create " + joined(folder, name) + ": " + words};
}

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        folder_ = other.folder_;
        descriptor_ = std::exchange(other.descriptor_, -1);
        committed_ = std::exchange(other.committed_, false);
        temporary_ = other.temporary_;
        other.temporary_[0] = '\0';
    }
    return *this;
}

void PendingFile::discard() {
    if (descriptor_ >= 0) close_file(descriptor_);
    if (temporary_[0] != '\0' && folder_ != nullptr) folder_->remove_name(temporary_.data());
    descriptor_ = -1;
    temporary_[0] = '\0';
    committed_ = false;
}

bool PendingFile::release_replaced(TemporaryName& name) {
    if (!committed_ || temporary_[0] == '\0') return false;
    name = temporary_;
    temporary_[0] = '\0';
    return true;
}

std::string OutputFolder::full_path(const char* name) const { return joined(absolute_folder(given_), name); }

Failure OutputFolder::failure(Message message, const char* name, int error) const {
    const char* verb = message == Message::write ? "cannot write " : "cannot create ";
    return {message, name, verb + full_path(name) + ": " + system_words(error)};
}

Result OutputFolder::write_named(PendingFile& file, const char* name, std::span<const uint8_t> bytes) const {
    if (!temporary_name(name, file.temporary_)) {
        file.temporary_[0] = '\0';
        return failure(Message::create, name, ENAMETOOLONG);
    }
    const auto opened = open_temporary(file.temporary_.data());
    if (!opened) {
        file.temporary_[0] = '\0';
        return failure(Message::create, name, opened.error().number);
    }
    const int descriptor = *opened;
    int error = write_all(descriptor, bytes);
    if (close_file(descriptor) != 0 && error == 0) error = errno;  // some file systems report a full disk only here
    if (error != 0) {
        file.discard();
        return failure(Message::write, name, error);
    }
    return {};
}

Result write_file_replacing(const OutputFolder& folder, const char* name, std::span<const uint8_t> bytes) {
    PendingFile file;
    if (Result failed = folder.write(file, name, bytes)) return failed;
    return folder.commit(file, name);
}

#ifdef _WIN32

// Windows has no unnamed files and no descriptor for a folder: names are the
// folder as given joined with the file's name, put in place with MoveFileEx.

Outcome<std::unique_ptr<OutputFolder>, FolderError> OutputFolder::open(const std::string& path) {
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->given_ = path;
    if (!path.empty()) folder->joined_ = path.back() == '\\' || path.back() == '/' ? path : path + "\\";
    return folder;
}

OutputFolder::~OutputFolder() = default;

void OutputFolder::remove_name(const char* name) const { host::remove_file(joined_ + name); }

void OutputFolder::remove_leftovers(std::span<const char* const>) const {}

Outcome<int, host::SystemError> OutputFolder::open_temporary(const char* temporary) const {
    return host::create_new_file(joined_ + temporary);
}

Result OutputFolder::write(PendingFile& file, const char* name, std::span<const uint8_t> bytes) const {
    file.discard();
    file.folder_ = this;
    return write_named(file, name, bytes);
}

Result OutputFolder::commit(PendingFile& file, const char* name) const {
    if (file.committed_) return {};
    if (file.temporary_[0] == '\0') return failure(Message::create, name, ENOENT);
    if (!host::replace_file(joined_ + file.temporary_.data(), joined_ + name)) {
        const std::string words = std::system_category().message(static_cast<int>(GetLastError()));
        return Failure{Message::create, name, "cannot create " + full_path(name) + ": " + words};
    }
    file.temporary_[0] = '\0';
    file.committed_ = true;
    return {};
}

#else

namespace {

bool is_decimal(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The process id in ".PREFIXqr.EXT.PID.tmp" when `entry` has that form with
// one of `prefixes`, or 0.
int leftover_process(std::string_view entry, std::span<const char* const> prefixes) {
    constexpr std::string_view suffix = ".tmp";
    if (entry.size() < 1 + suffix.size() || entry[0] != '.' || !entry.ends_with(suffix)) return 0;
    std::string_view middle = entry.substr(1, entry.size() - 1 - suffix.size());
    for (const char* prefix : prefixes) {
        const std::string_view start(prefix);
        if (!middle.starts_with(start)) continue;
        const std::string_view rest = middle.substr(start.size());  // "qr.EXT.PID"
        if (rest.size() < 8 || rest[2] != '.' || rest[6] != '.') return 0;
        for (const int at : {0, 1, 3, 4, 5})
            if (!std::isupper(static_cast<unsigned char>(rest[at])) && !std::isdigit(static_cast<unsigned char>(rest[at])))
                return 0;
        const std::string_view pid = rest.substr(7);
        if (!is_decimal(pid) || pid.size() > 9) return 0;
        return std::atoi(std::string(pid).c_str());
    }
    return 0;
}

bool process_is_running(int pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The error that says a call or flag is not supported by this kernel or file system.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

struct ProcPath {
    char text[32];
    explicit ProcPath(int descriptor) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", descriptor); }
};

}  // namespace

Outcome<std::unique_ptr<OutputFolder>, FolderError> OutputFolder::open(const std::string& path) {
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->given_ = path;
    const char* where = path.empty() ? "." : path.c_str();
    folder->descriptor_ = ::open(where, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->descriptor_ < 0 && errno == EACCES) folder->descriptor_ = ::open(where, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder->descriptor_ < 0) {
        const int error = errno;
        return FolderError{absolute_folder(path), system_words(error)};
    }
    // An unnamed file is linked in through its descriptor, or through its
    // /proc entry where the kernel wants a capability for that; without /proc
    // it might never be linked, so named temporary files are used instead.
    folder->proc_fd_ = access("/proc/self/fd", X_OK) == 0;
    folder->unnamed_files_ = folder->proc_fd_;
    return folder;
}

OutputFolder::~OutputFolder() {
    if (descriptor_ >= 0) close(descriptor_);
}

void OutputFolder::remove_name(const char* name) const { unlinkat(descriptor_, name, 0); }

void OutputFolder::remove_leftovers(std::span<const char* const> prefixes) const {
    const int listing = openat(descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;  // an unreadable folder: nothing of ours can be found
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        close(listing);
        return;
    }
    const int own = process_id();
    while (const dirent* entry = readdir(entries)) {
        const int pid = leftover_process(entry->d_name, prefixes);
        if (pid > 0 && pid != own && !process_is_running(pid)) unlinkat(descriptor_, entry->d_name, 0);
    }
    closedir(entries);
}

Result OutputFolder::write(PendingFile& file, const char* name, std::span<const uint8_t> bytes) const {
    file.discard();
    file.folder_ = this;
#ifdef O_TMPFILE
    if (unnamed_files_.load(std::memory_order_relaxed)) {
        file.descriptor_ = openat(descriptor_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (file.descriptor_ >= 0) {
            const int error = write_all(file.descriptor_, bytes);
            if (error == 0) return {};
            file.discard();
            return failure(Message::write, name, error);
        }
        if (unsupported(errno) || errno == EISDIR) unnamed_files_ = false;  // a file system without them
    }
#endif
    // File systems without unnamed files: a temporary name beside the final one.
    return write_named(file, name, bytes);
}

Outcome<int, host::SystemError> OutputFolder::open_temporary(const char* temporary) const {
    const int descriptor = openat(descriptor_, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) return host::SystemError{errno};
    return descriptor;
}

// 0 or the error of linking the unnamed file behind `descriptor` as `name`.
int OutputFolder::link_unnamed(int descriptor, const char* name) const {
    if (empty_path_links_.load(std::memory_order_relaxed)) {
        if (linkat(descriptor, "", descriptor_, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && !unsupported(errno)) return errno;
        // Refused without a capability (kernels before 6.10 and others): the
        // /proc path, which needs none, from now on.
        if (!proc_fd_) return errno;
        empty_path_links_ = false;
    }
    const ProcPath source(descriptor);
    return linkat(AT_FDCWD, source.text, descriptor_, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The unnamed file is linked to a temporary name, which then takes the place
// of `name` by an exchange, or failing that by a rename.
Result OutputFolder::replace_by_exchange(PendingFile& file, const char* name) const {
    struct stat existing {};
    if (fstatat(descriptor_, name, &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode))
        return failure(Message::create, name, EISDIR);  // an exchange would move the folder aside
    TemporaryName temporary{};
    if (!temporary_name(name, temporary)) return failure(Message::create, name, ENAMETOOLONG);
    if (const int error = link_unnamed(file.descriptor_, temporary.data()))
        return failure(error == ENOSPC ? Message::write : Message::create, name, error);
    file.temporary_ = temporary;  // dropped with the file until it is in place
    close_file(std::exchange(file.descriptor_, -1));
    if (exchanges_.load(std::memory_order_relaxed)) {
        if (renameat2(descriptor_, file.temporary_.data(), descriptor_, name, RENAME_EXCHANGE) == 0) {
            file.committed_ = true;  // the temporary name now holds the earlier file, removed with `file`
            return {};
        }
        if (!unsupported(errno)) return failure(Message::create, name, errno);
        exchanges_ = false;
    }
    return {};  // left to the rename
}

Result OutputFolder::commit(PendingFile& file, const char* name) const {
    if (file.committed_) return {};
    if (file.descriptor_ >= 0 && file.temporary_[0] == '\0') {
        const int error = link_unnamed(file.descriptor_, name);
        if (error == 0) {
            file.committed_ = true;  // closed when the file is reused or dropped
            return {};
        }
        if (error != EEXIST) return failure(error == ENOSPC ? Message::write : Message::create, name, error);
        if (Result failed = replace_by_exchange(file, name)) return failed;
        if (file.committed_) return {};
    }
    if (file.temporary_[0] == '\0') return failure(Message::create, name, ENOENT);
    if (renameat(descriptor_, file.temporary_.data(), descriptor_, name) != 0)
        return failure(Message::create, name, errno);  // discard() removes the temporary name
    file.temporary_[0] = '\0';
    file.committed_ = true;
    return {};
}

#endif
