// The host's paths on Windows: each UTF-8 path turned into UTF-16 for the wide
// API, in the \\?\ form when it is too long for the plain one.
#include "host/host_path.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <filesystem>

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
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (std::optional<std::string> utf8 = utf16_to_utf8(name)) names.push_back(std::move(*utf8));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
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

// The stream takes over a buffer opened on the descriptor: std::ifstream
// opens a name only through the C runtime.
std::ifstream open_input_stream(const std::string& path) {
    std::ifstream stream;
    const auto descriptor = open_descriptor_for_reading(path);
    if (!descriptor) {
        stream.setstate(std::ios::failbit);
        return stream;
    }
    __gnu_cxx::stdio_filebuf<char> opened(*descriptor, std::ios::in | std::ios::binary);
    *stream.rdbuf() = std::move(opened);
    if (!stream.is_open()) stream.setstate(std::ios::failbit);
    return stream;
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

std::optional<SystemError> replace_file(const std::string& from, const std::string& to) {
    const std::wstring source = wide_path(from);
    const std::wstring target = wide_path(to);
    if (source.empty() || target.empty()) return SystemError{ENOENT};  // no name the system can take
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
    const DWORD error = GetLastError();
    // A folder of that name refuses as "access denied": the reason says what is in the way.
    if (error == ERROR_ACCESS_DENIED && path_info(to).kind == PathKind::folder) return SystemError{EISDIR};
    return SystemError{error_number(error)};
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
    handle_ = file;
    size_ = static_cast<uint64_t>(size.QuadPart);
    return true;
}

void ReadOnlyFile::close() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    size_ = 0;
}

bool ReadOnlyFile::is_open() const { return handle_ != nullptr; }

bool ReadOnlyFile::read_at(uint64_t offset, uint8_t* dest, size_t count) const {
    if (handle_ == nullptr || offset > size_ || count > size_ - offset) return false;
    while (count > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(handle_), dest, chunk, &got, &at) || got == 0) return false;
        dest += got;
        offset += got;
        count -= got;
    }
    return true;
}

}  // namespace host
