// The host's paths on Windows: each UTF-8 path turned into UTF-16 for the wide
// API, in the \\?\ form when it is too long for the plain one.
#include "host/host_path.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <restartmanager.h>


#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include "host/text_encoding_win32.h"

namespace host {

namespace {

// Paths from this length on take the \\?\ form, which has no MAX_PATH limit;
// folders must leave room for a 8.3 name after them, hence not MAX_PATH itself.
constexpr size_t LONG_PATH = MAX_PATH - 12;

// The path in the form the wide API takes: UTF-16, with \\?\ before its full
// form when it is too long for the plain one. Empty when `path` is not UTF-8.
std::wstring wide_path(const std::string& path) {
    std::optional<std::wstring> wide = utf8_to_utf16(path);
    if (!wide || wide->empty()) return L"";
    if (wide->size() < LONG_PATH || wide->rfind(L"\\\\?\\", 0) == 0) return *wide;
    const DWORD length = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (length == 0) return *wide;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide->c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return *wide;
    full.resize(written);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    return L"\\\\?\\" + full;
}

// The path of a name inside `folder`, as the wide API takes it.
std::wstring wide_child(const std::string& folder, const wchar_t* pattern) {
    std::wstring wide = wide_path(folder.empty() ? std::string(".") : folder);
    if (wide.empty()) return L"";
    if (wide.back() != L'\\' && wide.back() != L'/' && wide.back() != L':') wide += L'\\';
    return wide + pattern;
}

bool is_memory_error(DWORD error) { return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY; }

}  // namespace

bool is_folder_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

bool is_absolute_path(const std::string& path) {
    return path.rfind("//", 0) == 0 || (path.size() >= 3 && path[1] == ':' && path[2] == '/') ||
           (!path.empty() && path[0] == '/');
}

PathInfo path_info(const std::string& path) {
    const std::wstring wide = wide_path(path);
    if (wide.empty()) return {PathKind::missing, 0};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                             error == ERROR_INVALID_NAME || error == ERROR_NOT_READY ||
                             error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH;
        return {missing ? PathKind::missing : PathKind::other, 0};
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {PathKind::folder, 0};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return {PathKind::other, 0};
    return {PathKind::regular, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    const std::wstring pattern = wide_child(folder, L"*");
    if (pattern.empty()) return names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    // A folder that cannot be listed for want of memory says nothing of its
    // names: it is the run's memory failure, not a folder without them.
    if (search == INVALID_HANDLE_VALUE && is_memory_error(GetLastError())) throw std::bad_alloc();
    if (search == INVALID_HANDLE_VALUE) return names;
    struct SearchHandle {
        HANDLE handle;
        ~SearchHandle() { FindClose(handle); }
    } held{search};
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (std::optional<std::string> utf8 = utf16_to_utf8(name)) names.push_back(std::move(*utf8));
    } while (FindNextFileW(search, &entry));
    if (is_memory_error(GetLastError())) throw std::bad_alloc();  // the rest of the names untold
    return names;
}

namespace {

int error_number(DWORD error);

// Every file is read sharing its deletion too: the files that an archive is
// unpacked into are open for deletion when closed (scratch_folder_win32.cpp)
// while the disc's readers read them, and the C runtime's own opens share no
// deletion.
HANDLE open_handle_for_reading(const std::wstring& wide) {
    return CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The C runtime's descriptor of a file opened for reading, or why it cannot be.
Outcome<int, SystemError> open_descriptor_for_reading(const std::string& path) {
    const std::wstring wide = wide_path(path);
    if (wide.empty()) return SystemError{ENOENT};  // no name the system can take
    const HANDLE file = open_handle_for_reading(wide);
    if (file == INVALID_HANDLE_VALUE) {
        const int error = error_number(GetLastError());
        // A folder refuses as "permission denied": the reason says what is in the way.
        if (error == EACCES && path_info(path).kind == PathKind::folder) return SystemError{EISDIR};
        return SystemError{error};
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        return SystemError{EMFILE};
    }
    return descriptor;
}

}  // namespace

Outcome<std::FILE*, SystemError> open_for_reading(const std::string& path) {
    const auto descriptor = open_descriptor_for_reading(path);
    if (!descriptor) return descriptor.error();
    std::FILE* file = _fdopen(*descriptor, "rb");
    if (file != nullptr) return file;
    _close(*descriptor);
    return SystemError{ENOMEM};
}

namespace {

// The error number of the system's error, as the C runtime's own calls set it.
int error_number(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_NOT_READY: return ENOENT;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        default: return EACCES;
    }
}

}  // namespace

// Opened with CreateFileW rather than _wopen for FILE_SHARE_DELETE: a file
// still being written can then be removed (by a console control event), and
// goes once its last handle is closed.
Outcome<int, SystemError> create_new_file(const std::string& path) {
    const std::wstring wide = wide_path(path);
    if (wide.empty()) return SystemError{ENOENT};  // no name the system can take
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SystemError{error_number(GetLastError())};
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        return SystemError{EMFILE};
    }
    return descriptor;
}

bool remove_file(const std::string& path) {
    const std::wstring wide = wide_path(path);
    return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

// Opened for removal while every other handle may stay, the way MoveFileEx
// and DeleteFile open it: a sharing violation says that a handle without
// FILE_SHARE_DELETE holds it (a viewer that has the picture open).
bool held_open(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Opened for removal with no one else writing: a handle open for writing
// refuses (a sharing violation), and none can be opened for writing once
// this one is; the file goes when it is closed.
bool remove_file_unless_written(const std::string& path) {
    const std::wstring wide = wide_path(path);
    if (wide.empty()) return false;
    const HANDLE file = CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::optional<SystemError> replace_file(const std::string& from, const std::string& to) {
    const std::wstring source = wide_path(from);
    const std::wstring target = wide_path(to);
    if (source.empty() || target.empty()) return SystemError{ENOENT};  // no name the system can take
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
    const DWORD error = GetLastError();
    // A folder of that name refuses as "access denied": the reason says what is in the way.
    if (error == ERROR_ACCESS_DENIED && path_info(to).kind == PathKind::folder) return SystemError{EISDIR};
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && held_open(target)) return SystemError{EBUSY};
    return SystemError{error_number(error)};
}

namespace {

// The Restart Manager's calls, from rstrtmgr.dll (a system DLL) loaded only
// when a file is found in use.
using RmStartSessionCall = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using RmRegisterResourcesCall = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
using RmGetListCall = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
using RmEndSessionCall = DWORD(WINAPI*)(DWORD);

template <typename Call>
Call restart_manager_call(HMODULE library, const char* name) {
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// The file name of the program that process `id` runs ("viewer.exe"); "" when
// it cannot be had.
std::wstring program_file_name(DWORD id) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return L"";
    std::wstring name(MAX_PATH * 4, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    const bool found = QueryFullProcessImageNameW(process, 0, name.data(), &size) != 0;
    CloseHandle(process);
    if (!found) return L"";
    name.resize(size);
    const size_t slash = name.find_last_of(L"\\/");
    return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

// Each program that the Restart Manager finds holding `path`: its name and
// process id ("viewer.exe, process 1234"); none when it cannot tell.
std::vector<std::wstring> programs_holding(const std::wstring& path) {
    std::vector<std::wstring> programs;
    const HMODULE library = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return programs;
    const auto start = restart_manager_call<RmStartSessionCall>(library, "RmStartSession");
    const auto register_resources = restart_manager_call<RmRegisterResourcesCall>(library, "RmRegisterResources");
    const auto get_list = restart_manager_call<RmGetListCall>(library, "RmGetList");
    const auto end = restart_manager_call<RmEndSessionCall>(library, "RmEndSession");
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (start != nullptr && register_resources != nullptr && get_list != nullptr && end != nullptr &&
        start(&session, 0, key) == ERROR_SUCCESS) {
        LPCWSTR files[] = {path.c_str()};
        std::vector<RM_PROCESS_INFO> found(8);
        UINT needed = 0;
        UINT count = static_cast<UINT>(found.size());
        DWORD reasons = 0;
        DWORD listed = register_resources(session, 1, files, 0, nullptr, 0, nullptr);
        if (listed == ERROR_SUCCESS) listed = get_list(session, &needed, &count, found.data(), &reasons);
        if (listed == ERROR_MORE_DATA) {  // more holders than room: once more with room for all
            found.resize(needed);
            count = needed;
            listed = get_list(session, &needed, &count, found.data(), &reasons);
        }
        if (listed == ERROR_SUCCESS) {
            for (UINT i = 0; i < count && i < found.size(); ++i) {
                const DWORD id = found[i].Process.dwProcessId;
                std::wstring name = program_file_name(id);
                if (name.empty()) name = found[i].strAppName;
                if (name.empty()) name = L"a program";
                programs.push_back(name + L", process " + std::to_wstring(id));
            }
        }
        end(session);
    }
    FreeLibrary(library);
    return programs;
}

}  // namespace

std::string in_use_words(const std::string& path) {
    std::string words = "in use by another program";
    const std::wstring wide = wide_path(path);
    if (wide.empty()) return words;
    const std::vector<std::wstring> programs = programs_holding(wide);
    for (size_t i = 0; i < programs.size(); ++i)
        words += (i == 0 ? " (" : "; ") + utf16_to_utf8(programs[i]).value_or("?") + (i + 1 == programs.size() ? ")" : "");
    return words;
}

bool create_folders(const std::string& path) {
    const PathKind kind = path_info(path).kind;
    if (kind != PathKind::missing) return kind == PathKind::folder;
    // The folder on the way first ("E:\\" and "\\\\server\\share" exist or never will).
    const size_t parent = path.find_last_of("/\\", path.find_last_not_of("/\\"));
    if (parent != std::string::npos && parent > 0 && path[parent - 1] != ':')
        create_folders(path.substr(0, parent));
    const std::wstring wide = wide_path(path);
    if (wide.empty()) return false;
    CreateDirectoryW(wide.c_str(), nullptr);
    return path_info(path).kind == PathKind::folder;
}

// A path that starts with two separators (\\server\share, \\?\C:\) is made
// full by the system, which keeps its form; std::filesystem would read it as
// a folder of the current drive.
std::string full_path(const std::string& path) {
    const bool network_or_long = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    if (!network_or_long) return lexical_full_path(path);
    const std::optional<std::wstring> wide = utf8_to_utf16(path);
    if (!wide) return path;
    const DWORD length = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (length == 0) return path;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide->c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return path;
    full.resize(written);
    return utf16_to_utf8(full).value_or(path);
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The length of a drive "X:" at `at` of `path` with the separator after it;
// 0 when there is none.
size_t drive_length(const std::wstring& path, size_t at) {
    if (path.size() < at + 2 || path[at + 1] != L':') return 0;
    return path.size() > at + 2 && is_separator(path[at + 2]) ? at + 3 : at + 2;
}

// How many characters of `path` its root takes: "C:\", "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\", "\"; 0 for a relative path. No
// folder of the root is ever made.
size_t root_length(const std::wstring& path) {
    // Past `count` names from `at`, each with the separator after it.
    const auto past_names = [&path](size_t at, int count) {
        for (; count > 0 && at < path.size(); --count) {
            while (at < path.size() && !is_separator(path[at])) ++at;
            if (at < path.size()) ++at;
        }
        return at;
    };
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return past_names(8, 2);
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
        const size_t drive = drive_length(path, 4);
        return drive != 0 ? drive : past_names(4, 1);
    }
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return past_names(2, 2);
    if (const size_t drive = drive_length(path, 0)) return drive;
    return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

// "X:\" when `path` is on the drive X, plain or in the \\?\ form; "" otherwise.
std::wstring drive_root(const std::wstring& path) {
    const size_t at = path.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
    if (drive_length(path, at) == 0 || (at == 0 && path.size() >= 2 && is_separator(path[0]))) return L"";
    return path.substr(at, 2) + L"\\";
}

// The system's message for `error`, without its full stop and line end.
std::string system_message(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    std::optional<std::string> words = utf16_to_utf8(message);
    if (!words || words->empty()) return "system error " + std::to_string(error);
    return std::move(*words);
}

// Why `folder` cannot be made after the system's `error`. A drive that is
// not there says so; the system tells it only as a path not found.
std::string folder_refusal(const std::wstring& folder, DWORD error) {
    const std::wstring drive = drive_root(folder);
    if ((error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) && !drive.empty() &&
        GetDriveTypeW(drive.c_str()) == DRIVE_NO_ROOT_DIR)
        error = ERROR_INVALID_DRIVE;
    return system_message(error);
}

// A file in the way, in the words that the Linux build gives.
FolderRefusal not_a_folder() { return {std::generic_category().message(ENOTDIR)}; }

}  // namespace

// Walked from the innermost folder out to the first that is there, then
// made from the outermost in with CreateDirectoryW. The folders made before
// one that fails are taken away again.
Outcome<std::vector<std::string>, FolderRefusal> make_folders(const std::string& path) {
    std::wstring folder = wide_path(path);
    if (folder.empty()) return FolderRefusal{std::generic_category().message(ENOENT)};
    const size_t root = root_length(folder);
    while (folder.size() > std::max<size_t>(root, 1) && is_separator(folder.back())) folder.pop_back();
    std::vector<std::wstring> missing;  // innermost first
    for (std::wstring at = folder; !at.empty();) {
        const DWORD attributes = GetFileAttributesW(at.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) break;
            return not_a_folder();
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || at.size() <= root)
            return FolderRefusal{folder_refusal(at, error)};  // no drive, no share, no access...
        missing.push_back(at);
        size_t parent = at.find_last_of(L"\\/");
        if (parent == std::wstring::npos) break;  // in the current folder
        while (parent > root && is_separator(at[parent - 1])) --parent;
        at.resize(std::max(parent, root));
    }
    std::vector<std::string> made;  // innermost first
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (CreateDirectoryW(at->c_str(), nullptr)) {
            made.insert(made.begin(), utf16_to_utf8(*at).value_or(std::string()));
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS) continue;  // made meanwhile, or a file: told below
        for (const std::string& made_folder : made) remove_empty_folder(made_folder);
        return FolderRefusal{folder_refusal(*at, error)};
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        for (const std::string& made_folder : made) remove_empty_folder(made_folder);
        return not_a_folder();
    }
    return made;
}

bool remove_empty_folder(const std::string& path) {
    const std::wstring wide = wide_path(path);
    return !wide.empty() && RemoveDirectoryW(wide.c_str()) != 0;
}

bool ReadOnlyFile::open(const std::string& path) {
    close();
    const std::wstring wide = wide_path(path);
    if (wide.empty()) return false;
    const HANDLE file = open_handle_for_reading(wide);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    size_ = static_cast<uint64_t>(size.QuadPart);
    return true;
}

void ReadOnlyFile::close() {
    if (handle_ != NO_HANDLE) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = NO_HANDLE;
    size_ = 0;
}

bool ReadOnlyFile::is_open() const { return handle_ != NO_HANDLE; }

bool ReadOnlyFile::read_at(uint64_t offset, uint8_t* dest, size_t count) const {
    if (handle_ == NO_HANDLE || offset > size_ || count > size_ - offset) return false;
    while (count > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), dest, chunk, &got, &at) || got == 0) return false;
        dest += got;
        offset += got;
        count -= got;
    }
    return true;
}

}  // namespace host
