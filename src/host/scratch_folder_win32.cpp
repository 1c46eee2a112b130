// The scratch folder on Windows: in the folder that GetTempPath names, under a
// random name. Each file is written through a handle that deletes it once
// every handle on it is closed, kept until the disc is closed: however the run
// ends (Ctrl+C, killed), the system removes the files. The run holds a handle
// on the folder that lets others list it but not open it for deletion: a
// folder that can be opened for deletion is held by no live run, whatever
// process ids have come back since, and the next run that makes a scratch
// folder removes it (a killed run leaves its folders, empty).
#include "host/scratch_folder.h"

#include <io.h>
#include <windows.h>
#include <winioctl.h>
// After windows.h, which it needs.
#include <ntsecapi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <vector>

#include "host/processes.h"
#include "host/text_encoding_win32.h"

namespace host {

using WriteBytes = std::function<std::optional<SystemError>(std::span<const uint8_t>)>;
std::optional<ScratchError> pour(const NextBytes& next, const WriteBytes& write);

namespace {

constexpr std::string_view PREFIX = "kadrix-";
constexpr size_t RANDOM_LETTERS = 12;
constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string temporary_folder() {
    wchar_t wide[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, wide);
    if (length == 0 || length > MAX_PATH + 1) return ".";
    std::wstring_view folder(wide, length);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.remove_suffix(1);
    return utf16_to_utf8(folder).value_or(".");
}

// A name "kadrix-" and twelve random letters and digits.
std::optional<std::string> random_name() {
    std::array<unsigned char, RANDOM_LETTERS> random;
    if (!RtlGenRandom(random.data(), static_cast<ULONG>(random.size()))) return std::nullopt;
    std::string name(PREFIX);
    for (const unsigned char byte : random) name += LETTERS[byte % LETTERS.size()];
    return name;
}

bool is_random_name(std::string_view name) {
    if (name.size() != PREFIX.size() + RANDOM_LETTERS || name.substr(0, PREFIX.size()) != PREFIX) return false;
    return name.substr(PREFIX.size()).find_first_not_of(LETTERS) == std::string_view::npos;
}

// The process id in the name "kadrix-PID-N" that earlier versions gave their
// folders; 0 for another name.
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

// The run's hold on its folder: it lets others list the folder but not open
// it for deletion, which is how another run tells a folder that is in use.
HANDLE hold_folder(const std::wstring& folder) {
    return CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A folder opened to be listed (and removed, with `access` DELETE), sharing everything.
HANDLE open_folder(const std::wstring& folder, DWORD access) {
    return CreateFileW(folder.c_str(), access | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The names and attributes in the folder open as `folder`, listed through that
// handle (a listing by name would open the folder again, which a handle with
// DELETE access held on it refuses), without "." and "..".
std::vector<std::pair<std::wstring, DWORD>> entries_of(HANDLE folder) {
    std::vector<std::pair<std::wstring, DWORD>> entries;
    alignas(8) static thread_local std::array<unsigned char, 64 * 1024> buffer;
    for (FILE_INFO_BY_HANDLE_CLASS listing = FileFullDirectoryRestartInfo;
         GetFileInformationByHandleEx(folder, listing, buffer.data(), static_cast<DWORD>(buffer.size()));
         listing = FileFullDirectoryInfo) {
        for (size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") entries.emplace_back(name, entry->FileAttributes);
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    return entries;
}

// Removes what is in the folder open as `folder` at `path`: a link (a reparse
// point) is removed itself, never followed.
void empty_folder(HANDLE folder, const std::wstring& path) {
    for (const auto& [name, attributes] : entries_of(folder)) {
        const std::wstring inner = path + L"\\" + name;
        if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(inner.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            DeleteFileW(inner.c_str());
            continue;
        }
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            const HANDLE listed = open_folder(inner, 0);
            if (listed == INVALID_HANDLE_VALUE) continue;
            empty_folder(listed, inner);
            CloseHandle(listed);
        }
        RemoveDirectoryW(inner.c_str());
    }
}

// Removes `folder` when no live run holds it: opening it for deletion fails
// while one does. The handle taken keeps a run that has just made a folder of
// that name from holding it (that run takes another name) until it is gone,
// which it is once the handle that is to delete it is closed.
void remove_if_unheld(const std::wstring& folder) {
    const HANDLE held = open_folder(folder, DELETE);
    if (held == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(held, &information) && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        empty_folder(held, folder);
        FILE_DISPOSITION_INFO disposition{TRUE};
        SetFileInformationByHandle(held, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(held);
}

// Removes the scratch folders that no live run holds: those of this version
// by the hold alone, those of earlier versions (named by their process id,
// and never held) when their process is gone too.
void remove_leftovers(const std::string& temporary) {
    for (const std::string& name : folder_names(temporary)) {
        const unsigned long pid = owner_of(name);
        if (!is_random_name(name) && (pid == 0 || pid == GetCurrentProcessId() || process_is_running(pid))) continue;
        if (const std::optional<std::wstring> wide = utf8_to_utf16(temporary + "\\" + name)) remove_if_unheld(*wide);
    }
}

int error_number(DWORD error) {
    switch (error) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND: return ENOENT;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return EEXIST;
        default: return EACCES;
    }
}

std::optional<SystemError> write_all(HANDLE file, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(bytes.size() > 1u << 30 ? 1u << 30 : bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return SystemError{GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO};
        bytes = bytes.subspan(written);
    }
    return std::nullopt;
}

// A file's path in the scratch folder (a full path) as CreateFileW takes it:
// '\\' between its parts, and in the \\?\ form when it is too long for the plain one.
std::optional<std::wstring> wide_file_path(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    std::optional<std::wstring> wide = utf8_to_utf16(path);
    if (wide && wide->size() >= MAX_PATH - 12 && wide->rfind(L"\\\\", 0) != 0) *wide = L"\\\\?\\" + *wide;
    return wide;
}

// A new file that goes once every handle on it is closed; readers open it
// sharing its deletion (host_path_win32.cpp).
HANDLE create_deleted_on_close(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

}  // namespace

struct ScratchFolder::Held {
    HANDLE folder = INVALID_HANDLE_VALUE;
    std::wstring wide_path;
    std::vector<HANDLE> files;  // written, deleted when closed
};

ScratchFolder::ScratchFolder() : held_(std::make_unique<Held>()) {}

Outcome<std::unique_ptr<ScratchFolder>, ScratchFolderError> ScratchFolder::create(Watcher) {
    const std::string temporary = temporary_folder();
    remove_leftovers(temporary);
    std::unique_ptr<ScratchFolder> scratch(new ScratchFolder);
    for (int tries = 0;; ++tries) {
        const std::optional<std::string> name = random_name();
        if (!name) return ScratchFolderError{{EACCES}, temporary};
        const std::string path = temporary + "\\" + *name;
        const std::optional<std::wstring> wide = utf8_to_utf16(path);
        if (!wide) return ScratchFolderError{{ENOENT}, temporary};
        if (CreateDirectoryW(wide->c_str(), nullptr)) {
            const HANDLE held = hold_folder(*wide);
            // Another run removing leftovers has it open: that run removes it.
            if (held == INVALID_HANDLE_VALUE) continue;
            scratch->path_ = path;
            scratch->held_->folder = held;
            scratch->held_->wide_path = *wide;
            return scratch;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND) return ScratchFolderError{{ENOENT}, temporary};
        if (error != ERROR_ALREADY_EXISTS || tries == 99) return ScratchFolderError{{error_number(error)}, temporary};
    }
}

std::optional<ScratchError> ScratchFolder::write_file(const std::string& relative, const NextBytes& next,
                                                     std::optional<uint64_t> sparse_end) {
    const std::string path = path_ + "\\" + relative;
    const size_t last = relative.find_last_of('/');
    if (last != std::string::npos && !create_folders(path_ + "\\" + relative.substr(0, last)))
        return ScratchError{ScratchFault::system, {ENOENT}};
    const std::optional<std::wstring> wide = wide_file_path(path);
    if (!wide) return ScratchError{ScratchFault::system, {ENOENT}};
    const HANDLE file = create_deleted_on_close(*wide);
    if (file == INVALID_HANDLE_VALUE) return ScratchError{ScratchFault::system, {error_number(GetLastError())}};
    held_->files.push_back(file);
    // Marked sparse before its end is set, so that NTFS gives the unwritten
    // part no clusters; a file system without sparse files refuses the mark
    // and then gives them.
    DWORD returned = 0;
    if (sparse_end) DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    if (auto failed = pour(next, [file](std::span<const uint8_t> bytes) { return write_all(file, bytes); }))
        return failed;
    if (!sparse_end) return std::nullopt;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(*sparse_end);
    if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        return ScratchError{ScratchFault::system, {error_number(GetLastError())}};
    return std::nullopt;
}

// Every file has its name from the start.
std::optional<UnnamedFile> ScratchFolder::name_files() { return std::nullopt; }

// Windows keeps the name of an open file: the destructor removes them.
void ScratchFolder::release_names() {}

// Emptied through the run's handle on it, then removed once it is let go.
ScratchFolder::~ScratchFolder() {
    for (const HANDLE file : held_->files) CloseHandle(file);
    if (held_->folder == INVALID_HANDLE_VALUE) return;
    empty_folder(held_->folder, held_->wide_path);
    CloseHandle(held_->folder);
    RemoveDirectoryW(held_->wide_path.c_str());
}

}  // namespace host
