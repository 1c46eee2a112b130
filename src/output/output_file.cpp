#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/host_path.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
int open_new(const char* path) { return host::create_new_file(path); }
int write_some(int descriptor, const uint8_t* bytes, size_t size) {
    return _write(descriptor, bytes, static_cast<unsigned>(size > 1u << 30 ? 1u << 30 : size));
}
int close_file(int descriptor) { return _close(descriptor); }
int remove_file(const char* path) { return host::remove_file(path) ? 0 : -1; }
int process_id() { return _getpid(); }
bool move_replacing(const char* from, const char* to) { return host::replace_file(from, to); }
#else
int open_new(const char* path) { return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); }
ssize_t write_some(int descriptor, const uint8_t* bytes, size_t size) { return ::write(descriptor, bytes, size); }
int close_file(int descriptor) { return close(descriptor); }
int remove_file(const char* path) { return unlink(path); }
int process_id() { return static_cast<int>(getpid()); }
bool move_replacing(const char* from, const char* to) { return rename(from, to) == 0; }
#endif

// A name beside the final one that no other run can be using; false when it
// does not fit.
template <size_t N>
bool temporary_name(const char* name, char (&temporary)[N]) {
    const int length = std::snprintf(temporary, N, ".%s.%d.tmp", name, process_id());
    return length > 0 && static_cast<size_t>(length) < N;
}

bool write_all(int descriptor, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const auto written = write_some(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// Only a failure allocates: the name is copied into it.
Failure failure(Message message, const char* name) { return {message, name}; }

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        descriptor_ = std::exchange(other.descriptor_, -1);
        committed_ = std::exchange(other.committed_, false);
        std::memcpy(temporary_, other.temporary_, sizeof temporary_);
        other.temporary_[0] = '\0';
    }
    return *this;
}

void PendingFile::discard() {
    if (descriptor_ >= 0) close_file(descriptor_);
    if (temporary_[0] != '\0') remove_file(temporary_);
    descriptor_ = -1;
    temporary_[0] = '\0';
    committed_ = false;
}

#ifdef O_TMPFILE

// An unnamed file is linked in through its /proc entry; where /proc is
// missing it could never be linked, so a named temporary file is used instead.
static bool can_link_unnamed_files() { return access("/proc/self/fd", X_OK) == 0; }

struct ProcPath {
    char text[32];
    explicit ProcPath(int descriptor) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", descriptor); }
};

#endif

Result PendingFile::write(const char* name, std::span<const uint8_t> bytes) {
    discard();
#ifdef O_TMPFILE
    if (can_link_unnamed_files()) descriptor_ = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) {
        if (write_all(descriptor_, bytes)) return {};
        discard();
        return failure(Message::write, name);
    }
#endif
    // File systems without unnamed files: a temporary name beside the final one.
    if (!temporary_name(name, temporary_)) {
        temporary_[0] = '\0';
        return failure(Message::create, name);
    }
    const int descriptor = open_new(temporary_);
    if (descriptor < 0) {
        temporary_[0] = '\0';
        return failure(Message::create, name);
    }
    const bool written = write_all(descriptor, bytes);
    const bool closed = close_file(descriptor) == 0;  // some file systems report a full disk only here
    if (!written || !closed) {
        discard();
        return failure(Message::write, name);
    }
    return {};
}

Result PendingFile::commit(const char* name) {
    if (committed_) return {};
#ifdef O_TMPFILE
    if (descriptor_ >= 0) {
        // A new name takes the file directly; an existing one is replaced
        // through a temporary name, since a link never replaces a file.
        const ProcPath source(descriptor_);
        if (linkat(AT_FDCWD, source.text, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) {
            committed_ = true;  // closed when this object is reused or dropped
            return {};
        }
        if (errno != EEXIST) return failure(errno == ENOSPC ? Message::write : Message::create, name);
        char temporary[sizeof temporary_];
        if (!temporary_name(name, temporary)) return failure(Message::create, name);
        if (linkat(AT_FDCWD, source.text, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) != 0)
            return failure(errno == ENOSPC ? Message::write : Message::create, name);
        std::memcpy(temporary_, temporary, sizeof temporary_);
        close_file(std::exchange(descriptor_, -1));
    }
#endif
    if (temporary_[0] == '\0') return failure(Message::create, name);
    if (!move_replacing(temporary_, name)) return failure(Message::create, name);  // discard() removes it
    temporary_[0] = '\0';
    return {};
}

Result write_file_replacing(const char* name, std::span<const uint8_t> bytes) {
    PendingFile file;
    if (Result failed = file.write(name, bytes)) return failed;
    return file.commit(name);
}
