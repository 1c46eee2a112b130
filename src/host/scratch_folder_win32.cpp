// The scratch folder on Windows: in the folder that GetTempPath names. A run
// that is killed leaves its folder there; the next run that makes one removes
// the folders of runs whose process is gone.
#include "host/scratch_folder.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "host/text_encoding_win32.h"

namespace host {

std::FILE* descriptor_as_file(int descriptor) {
    std::FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr) _close(descriptor);
    return file;
}

namespace {

constexpr std::string_view PREFIX = "kadrix-";

std::string temporary_folder() {
    wchar_t wide[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, wide);
    if (length == 0 || length > MAX_PATH + 1) return ".";
    std::wstring_view folder(wide, length);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.remove_suffix(1);
    return utf16_to_utf8(folder).value_or(".");
}

bool process_is_running(unsigned long pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to ask
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// The process id in a scratch folder's name "kadrix-PID-N"; 0 for another name.
unsigned long owner_of(std::string_view name) {
    if (name.substr(0, PREFIX.size()) != PREFIX) return 0;
    name.remove_prefix(PREFIX.size());
    unsigned long pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end == name.data() + name.size() || *end != '-') return 0;
    unsigned n = 0;
    const auto [last, n_error] = std::from_chars(end + 1, name.data() + name.size(), n);
    return n_error == std::errc() && last == name.data() + name.size() ? pid : 0;
}

// Removes the scratch folders of runs that are gone.
void remove_leftovers(const std::string& temporary) {
    for (const std::string& name : folder_names(temporary)) {
        const unsigned long pid = owner_of(name);
        if (pid == 0 || pid == GetCurrentProcessId() || process_is_running(pid)) continue;
        std::error_code ignored;
        std::filesystem::remove_all(native_path(temporary + "\\" + name), ignored);
    }
}

}  // namespace

Outcome<std::unique_ptr<ScratchFolder>, ScratchFolderError> ScratchFolder::create() {
    const std::string temporary = temporary_folder();
    remove_leftovers(temporary);
    const std::string base = temporary + "\\" + std::string(PREFIX) + std::to_string(GetCurrentProcessId()) + "-";
    std::unique_ptr<ScratchFolder> folder(new ScratchFolder);
    for (int n = 0;; ++n) {
        const std::string path = base + std::to_string(n);
        const std::optional<std::wstring> wide = utf8_to_utf16(path);
        if (!wide) return ScratchFolderError{{ENOENT}, temporary};
        if (CreateDirectoryW(wide->c_str(), nullptr)) {
            folder->path_ = path;
            return folder;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND) return ScratchFolderError{{ENOENT}, temporary};
        if (error != ERROR_ALREADY_EXISTS || n == 99) return ScratchFolderError{{EACCES}, temporary};
    }
}

// Windows keeps the name of an open file: the destructor removes them.
void ScratchFolder::release_names() {}

ScratchFolder::~ScratchFolder() { remove_all(); }

}  // namespace host
