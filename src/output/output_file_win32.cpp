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

// What Windows keeps of the folder: no descriptor, the folder as given joined
// with a separator, and a handle of each pending name.
struct OutputFolder::System {
    std::string joined;  // the folder as given and a separator, or ""
    // A handle of each pending name's file, open for writing from its
    // creation until it is put in place or removed, in the order of pending_:
    // what tells another run that the name is not a leftover.
    std::vector<HANDLE> held;
};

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
    folder->system_ = std::make_unique<System>();
    if (!path.empty()) folder->system_->joined = path.back() == '\\' || path.back() == '/' ? path : path + "\\";
    PendingNames::watch(folder.get());
    SetConsoleCtrlHandler(PendingNames::on_event, TRUE);
    return folder;
}

OutputFolder::~OutputFolder() {
    SetConsoleCtrlHandler(PendingNames::on_event, FALSE);
    PendingNames::watch(nullptr);
    for (const HANDLE handle : system_->held) CloseHandle(handle);
}

// Its handle closed after it is put in place or removed: until then the
// file is open for writing, which keeps other runs from taking it.
void OutputFolder::forget_pending(const std::string& path) const {
    const std::lock_guard<std::mutex> held(pending_lock_);
    for (size_t i = 0; i < pending_.size(); ++i)
        if (pending_[i] == path) {
            std::vector<HANDLE>& held = system_->held;
            CloseHandle(held[i]);
            pending_[i] = std::move(pending_.back());
            pending_.pop_back();
            held[i] = held.back();
            held.pop_back();
            return;
        }
}

// Removed first and forgotten after, so that an event in between finds it
// listed still.
void OutputFolder::remove_name(const char* name) const {
    const std::string path = system_->joined + name;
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
    host::remove_file_unless_written(system_->joined + entry);
}

// A second handle of the new file, kept with its name: the descriptor is
// closed once the bytes are written, and the file stays open for writing
// until it is put in place or removed.
Outcome<int, host::SystemError> OutputFolder::open_temporary(const char* temporary) const {
    std::string path = system_->joined + temporary;
    const std::lock_guard<std::mutex> held(pending_lock_);
    pending_.reserve(pending_.size() + 1);  // listing it cannot fail once it is made
    system_->held.reserve(system_->held.size() + 1);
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
    system_->held.push_back(handle);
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
    const std::string temporary = system_->joined + file.temporary_.data();
    // On a refusal discard() removes the temporary name.
    if (const std::optional<host::SystemError> refused = host::replace_file(temporary, system_->joined + name)) {
        if (refused->number != EBUSY) return failure(Message::create, name, refused->number);
        return Failure{Message::create, name, "cannot create " + full_path(name) + ": " + host::in_use_words(system_->joined + name)};
    }
    forget_pending(temporary);
    file.temporary_[0] = '\0';
    file.committed_ = true;
    return {};
}
