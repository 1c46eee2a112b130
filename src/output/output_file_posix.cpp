// Output files on Linux: written as unnamed files (O_TMPFILE) in the folder
// held open, linked in under their final name once complete, and put in place
// of an earlier file by an exchange of names; named temporary files where the
// file system or kernel lacks one of these. The temporary names of the run
// are listed, for an interruption to remove.
#include "output/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "host/console.h"
#include "host/processes.h"
#include "output/output_file_platform.h"

using output_platform::close_file;
using output_platform::folder_error;
using output_platform::temporary_name;
using output_platform::write_all;

namespace output_platform {

std::ptrdiff_t write_some(int descriptor, const uint8_t* bytes, size_t size) { return ::write(descriptor, bytes, size); }
int close_file(int descriptor) { return close(descriptor); }
int process_id() { return static_cast<int>(getpid()); }

}  // namespace output_platform

namespace {

// The error that says a call or flag is not supported by this kernel or file system.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

struct ProcPath {
    char text[32];
    explicit ProcPath(int descriptor) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", descriptor); }
};

}  // namespace

// What Linux keeps of the folder: its descriptor, and what this kernel and
// file system were found to lack; and the steps of unnamed files.
struct OutputFolder::System {
    int descriptor = -1;   // the folder, for every *at call
    bool proc_fd = false;  // /proc/self/fd is there: unnamed files can always be linked
    std::atomic<bool> unnamed_files{true};  // this file system has O_TMPFILE
    std::atomic<bool> empty_path_links{true};  // linkat takes AT_EMPTY_PATH here
    std::atomic<bool> exchanges{true};  // renameat2 takes RENAME_EXCHANGE here

    ~System() {
        if (descriptor >= 0) close(descriptor);
    }
    // Links the unnamed file behind `file` as `temporary` and lists it in `folder`.
    int link_pending(const OutputFolder& folder, int file, const char* temporary);
    int link_unnamed(int file, const char* name);
    Result replace_by_exchange(const OutputFolder& folder, PendingFile& file, const char* name);
};

// The folder whose pending temporary names an interruption removes. The
// console layer calls one function without data of its own, so the one
// folder of the run is registered here, under a lock that the cleanup keeps
// once it has run: no folder goes away under it, and none is registered anew.
struct PendingNames {
    static std::mutex lock;
    static const OutputFolder* folder;

    static void watch(const OutputFolder* watched) {
        const std::lock_guard<std::mutex> held(lock);
        folder = watched;
    }

    // Runs on the console layer's thread for interruptions, before the signal
    // ends the process. It removes every temporary name still listed and keeps
    // the folder's lock, so that no worker makes another; an unnamed file
    // being written goes with the process, and a file that a worker put in
    // place meanwhile is whole.
    static void on_interruption() {
        lock.lock();  // never unlocked: the process ends
        if (folder == nullptr) return;
        folder->pending_lock_.lock();  // never unlocked either
        for (const std::string& name : folder->pending_) unlinkat(folder->system_->descriptor, name.c_str(), 0);
    }
};

std::mutex PendingNames::lock;
const OutputFolder* PendingNames::folder = nullptr;

Outcome<std::unique_ptr<OutputFolder>, FolderError> OutputFolder::open(const std::string& path) {
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->given_ = path;
    folder->system_ = std::make_unique<System>();
    System& system = *folder->system_;
    const char* where = path.empty() ? "." : path.c_str();
    system.descriptor = ::open(where, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (system.descriptor < 0 && errno == EACCES) system.descriptor = ::open(where, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (system.descriptor < 0) return folder_error(path, errno);
    // An unnamed file is linked in through its descriptor, or through its
    // /proc entry where the kernel wants a capability for that; without /proc
    // it might never be linked, so named temporary files are used instead.
    system.proc_fd = access("/proc/self/fd", X_OK) == 0;
    system.unnamed_files = system.proc_fd;
    PendingNames::watch(folder.get());
    set_interruption_cleanup(PendingNames::on_interruption);
    return folder;
}

OutputFolder::~OutputFolder() {
    set_interruption_cleanup(nullptr);
    PendingNames::watch(nullptr);
}

void OutputFolder::forget_pending(const std::string& name) const {
    const std::lock_guard<std::mutex> held(pending_lock_);
    for (std::string& pending : pending_)
        if (pending == name) {
            pending = std::move(pending_.back());
            pending_.pop_back();
            return;
        }
}

// Removed first and forgotten after, so that an interruption in between finds
// it listed still.
void OutputFolder::remove_name(const char* name) const {
    unlinkat(system_->descriptor, name, 0);
    forget_pending(name);
}

// Listed through the folder's own descriptor, so that it is the folder opened
// at the start whatever became of its path.
std::vector<std::string> OutputFolder::entry_names() const {
    std::vector<std::string> names;
    const int listing = openat(system_->descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;  // an unreadable folder: nothing of ours can be found
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        close(listing);
        return names;
    }
    while (const dirent* entry = readdir(entries)) names.emplace_back(entry->d_name);
    closedir(entries);
    return names;
}

// A name of a process that is gone. One of this process's id under another
// tag than this run's was left by an earlier process that had the same id,
// which is gone since this one has it.
void OutputFolder::remove_if_left_over(const std::string& entry, int pid, uint32_t tag) const {
    const bool gone =
        pid == output_platform::process_id() ? tag != run_tag_ : !host::process_is_running(static_cast<unsigned long>(pid));
    if (gone) remove_name(entry.c_str());
}

Result OutputFolder::write(PendingFile& file, const char* name, std::span<const uint8_t> bytes) const {
    file.discard();
    file.folder_ = this;
#ifdef O_TMPFILE
    if (system_->unnamed_files.load(std::memory_order_relaxed)) {
        file.descriptor_ = openat(system_->descriptor, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (file.descriptor_ >= 0) {
            const int error = write_all(file.descriptor_, bytes);
            if (error == 0) return {};
            file.discard();
            return failure(Message::write, name, error);
        }
        if (unsupported(errno) || errno == EISDIR) system_->unnamed_files = false;  // a file system without them
    }
#endif
    // File systems without unnamed files: a temporary name beside the final one.
    return write_named(file, name, bytes);
}

Outcome<int, host::SystemError> OutputFolder::open_temporary(const char* temporary) const {
    const std::lock_guard<std::mutex> held(pending_lock_);
    pending_.reserve(pending_.size() + 1);  // listing it cannot fail once it is made
    const int descriptor = openat(system_->descriptor, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) return host::SystemError{errno};
    pending_.emplace_back(temporary);
    return descriptor;
}

int OutputFolder::System::link_pending(const OutputFolder& folder, int file, const char* temporary) {
    const std::lock_guard<std::mutex> held(folder.pending_lock_);
    folder.pending_.reserve(folder.pending_.size() + 1);
    const int error = link_unnamed(file, temporary);
    if (error == 0) folder.pending_.emplace_back(temporary);
    return error;
}

// 0 or the error of linking the unnamed file behind `file` as `name`.
int OutputFolder::System::link_unnamed(int file, const char* name) {
    if (empty_path_links.load(std::memory_order_relaxed)) {
        if (linkat(file, "", descriptor, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && !unsupported(errno)) return errno;
        // Refused without a capability (kernels before 6.10 and others): the
        // /proc path, which needs none, from now on.
        if (!proc_fd) return errno;
        empty_path_links = false;
    }
    const ProcPath source(file);
    return linkat(AT_FDCWD, source.text, descriptor, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The unnamed file is linked to a temporary name, which then takes the place
// of `name` by an exchange, or failing that by a rename.
Result OutputFolder::System::replace_by_exchange(const OutputFolder& folder, PendingFile& file, const char* name) {
    struct stat existing {};
    if (fstatat(descriptor, name, &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode))
        return folder.failure(Message::create, name, EISDIR);  // an exchange would move the folder aside
    TemporaryName temporary{};
    if (!temporary_name(name, temporary)) return folder.failure(Message::create, name, ENAMETOOLONG);
    if (const int error = link_pending(folder, file.descriptor_, temporary.data()))
        return folder.failure(error == ENOSPC ? Message::write : Message::create, name, error);
    file.temporary_ = temporary;  // dropped with the file until it is in place
    close_file(std::exchange(file.descriptor_, -1));
    if (exchanges.load(std::memory_order_relaxed)) {
        if (renameat2(descriptor, file.temporary_.data(), descriptor, name, RENAME_EXCHANGE) == 0) {
            file.committed_ = true;  // the temporary name now holds the earlier file, removed with `file`
            return {};
        }
        if (!unsupported(errno)) return folder.failure(Message::create, name, errno);
        exchanges = false;
    }
    return {};  // left to the rename
}

Result OutputFolder::commit(PendingFile& file, const char* name) const {
    if (file.committed_) return {};
    if (file.descriptor_ >= 0 && file.temporary_[0] == '\0') {
        const int error = system_->link_unnamed(file.descriptor_, name);
        if (error == 0) {
            file.committed_ = true;  // closed when the file is reused or dropped
            return {};
        }
        if (error != EEXIST) return failure(error == ENOSPC ? Message::write : Message::create, name, error);
        if (Result failed = system_->replace_by_exchange(*this, file, name)) return failed;
        if (file.committed_) return {};
    }
    if (file.temporary_[0] == '\0') return failure(Message::create, name, ENOENT);
    if (renameat(system_->descriptor, file.temporary_.data(), system_->descriptor, name) != 0)
        return failure(Message::create, name, errno);  // discard() removes the temporary name
    forget_pending(file.temporary_.data());
    file.temporary_[0] = '\0';
    file.committed_ = true;
    return {};
}
