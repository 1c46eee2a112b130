// Output files on Windows, which has no unnamed files and no descriptor for a
// folder: names are the folder as given joined with the file's name, every
// file is written under a temporary name, held open for writing until it is
// put in place with MoveFileEx, which replaces an earlier file of that name in
// one step. The folder lists its pending temporary names, which a console
// control event removes.
#include "output/output_file.h"

#include <io.h>
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <mutex>

#include "output/output_file_platform.h"

namespace output_platform {

std::ptrdiff_t write_some(int descriptor, const uint8_t* bytes, size_t size) {
    return _write(descriptor, bytes, static_cast<unsigned>(size > 1u << 30 ? 1u << 30 : size));
}

int close_file(int descriptor) { return _close(descriptor); }

int process_id() { return _getpid(); }

}  // namespace output_platform

// The folder whose pending temporary names a console control event removes.
// SetConsoleCtrlHandler takes a function and no data of its own, so the one
// folder of the run is registered here, under a lock that the handler keeps
// once it has run: no folder goes away under it, and none is registered anew.
struct PendingNames {
    static std::mutex lock;
    static const OutputFolder* folder;

    static void watch(const OutputFolder* watched) {
        const std::lock_guard<std::mutex> held(lock);
        folder = watched;
    }

    // Runs on a thread of its own, which the system starts for the event. It
    // removes every temporary name still listed, keeps the folder's lock so
    // that no worker creates another, and lets the next handler end the
    // process. A file still being written is removed once the process has
    // ended (it was opened with FILE_SHARE_DELETE); one that a worker puts in
    // place meanwhile is whole, or is not put in place.
    static BOOL WINAPI on_event(DWORD) {
        lock.lock();  // never unlocked: the process ends
        if (folder != nullptr) {
            folder->pending_lock_.lock();  // never unlocked either
            for (const std::string& path : folder->pending_) host::remove_file(path);
        }
        return FALSE;
    }
};

std::mutex PendingNames::lock;
const OutputFolder* PendingNames::folder = nullptr;

namespace {

// What tells this run's temporary names from those of an earlier process with
// the same id: when the process started, from 1.
uint32_t run_tag() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user) == 0) GetSystemTimeAsFileTime(&created);
    const uint32_t tag = created.dwLowDateTime;
    return tag == 0 ? 1 : tag;
}

}  // namespace

Outcome<std::unique_ptr<OutputFolder>, FolderError> OutputFolder::open(const std::string& path) {
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->given_ = path;
    folder->run_tag_ = run_tag();
    if (!path.empty()) folder->joined_ = path.back() == '\\' || path.back() == '/' ? path : path + "\\";
    PendingNames::watch(folder.get());
    SetConsoleCtrlHandler(PendingNames::on_event, TRUE);
    return folder;
}

OutputFolder::~OutputFolder() {
    SetConsoleCtrlHandler(PendingNames::on_event, FALSE);
    PendingNames::watch(nullptr);
    for (void* handle : held_) CloseHandle(static_cast<HANDLE>(handle));
}

// Its handle closed after it is put in place or removed: until then the
// file is open for writing, which keeps other runs from taking it.
void OutputFolder::forget_pending(const std::string& path) const {
    const std::lock_guard<std::mutex> held(pending_lock_);
    for (size_t i = 0; i < pending_.size(); ++i)
        if (pending_[i] == path) {
            CloseHandle(static_cast<HANDLE>(held_[i]));
            pending_[i] = std::move(pending_.back());
            pending_.pop_back();
            held_[i] = held_.back();
            held_.pop_back();
            return;
        }
}

// Removed first and forgotten after, so that an event in between finds it
// listed still.
void OutputFolder::remove_name(const char* name) const {
    const std::string path = joined_ + name;
    host::remove_file(path);
    forget_pending(path);
}

// Listed with FindFirstFileExW through host::folder_names: a name that UTF-8
// cannot hold is none of this program's.
std::vector<std::string> OutputFolder::entry_names() const { return host::folder_names(given_); }

// Process ids say nothing here: Wine hands them out again at once, and a
// stale name's id is often a running process's. A run holds each of its
// temporary files open for writing until it is put in place, so a name that
// can be opened for removal with no one writing it is no live run's; one
// still being written, by this run or another, is kept.
void OutputFolder::remove_if_left_over(const std::string& entry, int, uint32_t) const {
    host::remove_file_unless_written(joined_ + entry);
}

// A second handle of the new file, kept with its name: the descriptor is
// closed once the bytes are written, and the file stays open for writing
// until it is put in place or removed.
Outcome<int, host::SystemError> OutputFolder::open_temporary(const char* temporary) const {
    std::string path = joined_ + temporary;
    const std::lock_guard<std::mutex> held(pending_lock_);
    pending_.reserve(pending_.size() + 1);  // listing it cannot fail once it is made
    held_.reserve(held_.size() + 1);
    Outcome<int, host::SystemError> created = host::create_new_file(path);
    if (!created) return created;
    HANDLE handle = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(*created)), GetCurrentProcess(),
                         &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        _close(*created);
        host::remove_file(path);
        return host::SystemError{EMFILE};
    }
    pending_.push_back(std::move(path));
    held_.push_back(handle);
    return created;
}

Result OutputFolder::write(PendingFile& file, const char* name, std::span<const uint8_t> bytes) const {
    file.discard();
    file.folder_ = this;
    return write_named(file, name, bytes);
}

Result OutputFolder::commit(PendingFile& file, const char* name) const {
    if (file.committed_) return {};
    if (file.temporary_[0] == '\0') return failure(Message::create, name, ENOENT);
    const std::string temporary = joined_ + file.temporary_.data();
    // On a refusal discard() removes the temporary name.
    if (const std::optional<host::SystemError> refused = host::replace_file(temporary, joined_ + name)) {
        if (refused->number != EBUSY) return failure(Message::create, name, refused->number);
        return Failure{Message::create, name, "cannot create " + full_path(name) + ": " + host::in_use_words(joined_ + name)};
    }
    forget_pending(temporary);
    file.temporary_[0] = '\0';
    file.committed_ = true;
    return {};
}
