#include "host/host_files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// Where the file name begins in `path`.
size_t name_start(const std::string& path) {
    size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1])) --at;
    return at;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The std::filesystem calls here report through error codes, but turning a
// name into the system's wide form (Windows) can still throw for a name that
// the code page cannot hold: such a name counts as unreachable, never as an
// exception that leaves this file.
FileKind kind_of(const std::string& path, uint64_t* size) {
    try {
        std::error_code error;
        const fs::file_status status = fs::status(fs::path(path), error);
        if (status.type() == fs::file_type::not_found) return FileKind::missing;
        if (error || status.type() != fs::file_type::regular) return FileKind::other;
        if (size != nullptr) {
            const uintmax_t bytes = fs::file_size(fs::path(path), error);
            if (error) return FileKind::other;
            *size = static_cast<uint64_t>(bytes);
        }
        return FileKind::regular;
    } catch (...) {
        return FileKind::other;
    }
}

// A name in `folder` ("" for the current one) that equals `name` but for ASCII
// case, or "" when there is none. A name that the system cannot convert is
// passed over.
std::string case_variant(const std::string& folder, const std::string& name) {
    std::error_code error;
    fs::directory_iterator entry;
    try {
        entry = fs::directory_iterator(folder.empty() ? fs::path(".") : fs::path(folder), error);
    } catch (...) {
        return "";
    }
    for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
        try {
            const std::string candidate = entry->path().filename().string();
            if (same_ignoring_case(candidate, name)) return candidate;
        } catch (...) {
        }
    }
    return "";
}

}  // namespace

FileKind file_kind(const std::string& path) { return kind_of(path, nullptr); }

bool is_block_device(const std::string& path) {
    try {
        std::error_code error;
        return fs::status(fs::path(path), error).type() == fs::file_type::block && !error;
    } catch (...) {
        return false;
    }
}

std::string folder_of(const std::string& path) { return path.substr(0, name_start(path)); }

std::string without_extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && dot >= name_start(path) ? path.substr(0, dot) : path;
}

std::string lower_extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < name_start(path)) return "";
    std::string extension = path.substr(dot);
    for (char& c : extension) c = lower_ascii(c);
    return extension;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

namespace {

// The name with '\\' as a separator: "sub\\track.bin" -> "sub/track.bin".
std::string with_slashes(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

bool is_absolute(const std::string& name) {
#ifdef _WIN32
    return name.rfind("//", 0) == 0 || (name.size() >= 3 && name[1] == ':' && name[2] == '/') ||
           (!name.empty() && name[0] == '/');
#else
    return !name.empty() && name[0] == '/';
#endif
}

}  // namespace

FoundFile find_beside(const std::string& sheet, const std::string& name) {
    const std::string named = with_slashes(name);
    FoundFile found;
    found.path = is_absolute(named) ? named : folder_of(sheet) + named;
    found.kind = kind_of(found.path, &found.size);
    if (found.kind != FileKind::missing) return found;

    const std::string folder = folder_of(found.path);
    const std::string variant = case_variant(folder, found.path.substr(folder.size()));
    if (variant.empty()) return found;
    FoundFile other;
    other.path = folder + variant;
    other.kind = kind_of(other.path, &other.size);
    return other.kind == FileKind::missing ? found : other;
}

Outcome<std::string, SmallFileFailure> read_small_file(const std::string& path, uint64_t cap) {
    uint64_t size = 0;
    if (kind_of(path, &size) != FileKind::regular) return SmallFileFailure::unreadable;
    if (size > cap) return SmallFileFailure::too_large;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return SmallFileFailure::unreadable;
    // Read until the end rather than trusting the size: the file may have grown.
    std::string bytes;
    char chunk[16384];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.append(chunk, static_cast<size_t>(file.gcount()));
        if (bytes.size() > cap) return SmallFileFailure::too_large;
    }
    if (file.bad()) return SmallFileFailure::unreadable;
    return bytes;
}
