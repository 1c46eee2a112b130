// Output files on Windows, which has no unnamed files and no descriptor for a
// folder: names are the folder as given joined with the file's name, every
// file is written under a temporary name and put in place with MoveFileEx,
// which replaces an earlier file of that name in one step.
#include "output/output_file.h"

#include <io.h>
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "output/output_file_platform.h"

namespace output_platform {

std::ptrdiff_t write_some(int descriptor, const uint8_t* bytes, size_t size) {
    return _write(descriptor, bytes, static_cast<unsigned>(size > 1u << 30 ? 1u << 30 : size));
}

int close_file(int descriptor) { return _close(descriptor); }

int process_id() { return _getpid(); }

// A process that has ended but whose handle someone still holds is not running:
// its handle is signalled.
bool process_is_running(int pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to ask
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace output_platform

Outcome<std::unique_ptr<OutputFolder>, FolderError> OutputFolder::open(const std::string& path) {
    std::unique_ptr<OutputFolder> folder(new OutputFolder);
    folder->given_ = path;
    if (!path.empty()) folder->joined_ = path.back() == '\\' || path.back() == '/' ? path : path + "\\";
    return folder;
}

OutputFolder::~OutputFolder() = default;

void OutputFolder::remove_name(const char* name) const { host::remove_file(joined_ + name); }

// Listed with FindFirstFileExW through host::folder_names: a name that UTF-8
// cannot hold is none of this program's.
std::vector<std::string> OutputFolder::entry_names() const { return host::folder_names(given_); }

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
