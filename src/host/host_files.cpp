#include "host/host_files.h"

#include <fstream>
#include <optional>
#include <vector>

#include "host/host_path.h"
#include "host/text_encoding.h"

namespace {

// Where the file name begins in `path`.
size_t name_start(const std::string& path) {
    size_t at = path.size();
    while (at > 0 && !host::is_folder_separator(path[at - 1])) --at;
    return at;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

FileKind kind_of(const std::string& path, uint64_t* size) {
    const host::PathInfo info = host::path_info(path);
    if (info.kind == host::PathKind::missing) return FileKind::missing;
    if (info.kind == host::PathKind::too_long) return FileKind::too_long;
    if (info.kind != host::PathKind::regular) return FileKind::other;
    if (size != nullptr) *size = info.size;
    return FileKind::regular;
}

// How a name found in a folder may differ from the one wanted.
enum class Fold {
    ascii_case,  // in ASCII case, and (with utf8proc) in Unicode normal form, each or both
    normal_form,  // (with utf8proc) in Unicode normal form alone
};

#ifdef KADRIX_HAVE_UNICODE_FORMS
// The first of `names` whose normal form C is that of `name`, else (when case
// may differ too) the first whose normal form differs from it in ASCII case
// alone; "" when there is none.
std::string same_normal_form(const std::vector<std::string>& names, const std::string& name, Fold fold) {
    const std::optional<std::string> wanted = host::composed_form(name);
    if (!wanted) return "";
    std::string in_other_case;
    for (const std::string& candidate : names) {
        const std::optional<std::string> form = host::composed_form(candidate);
        if (!form) continue;
        if (*form == *wanted) return candidate;
        if (fold == Fold::ascii_case && in_other_case.empty() && same_ignoring_case(*form, *wanted))
            in_other_case = candidate;
    }
    return in_other_case;
}
#endif

// A name in `folder` ("" for the current one) that stands for the missing
// `name`, the folder listed once: one that differs only in ASCII case (when
// `fold` allows), else one that differs in Unicode normal form (NFC beside
// NFD, as macOS and the zips made there write names), in ASCII case too when
// `fold` allows; "" when there is none.
std::string variant_in(const std::string& folder, const std::string& name, Fold fold) {
    const std::vector<std::string> names = host::folder_names(folder);
    if (fold == Fold::ascii_case)
        for (const std::string& candidate : names)
            if (same_ignoring_case(candidate, name)) return candidate;
#ifdef KADRIX_HAVE_UNICODE_FORMS
    return same_normal_form(names, name, fold);
#else
    return "";
#endif
}

}  // namespace

FileKind file_kind(const std::string& path) { return kind_of(path, nullptr); }

bool is_block_device(const std::string& path) { return host::path_info(path).kind == host::PathKind::block_device; }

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

// The file at `path`, or when it is missing a file of the same folder whose
// name is a variant of it (variant_in); `path` as missing when there is none.
FoundFile find_in_folder(const std::string& path) {
    FoundFile found;
    found.path = path;
    found.kind = kind_of(found.path, &found.size);
    if (found.kind != FileKind::missing) return found;

    const std::string folder = folder_of(found.path);
    const std::string variant = variant_in(folder, found.path.substr(folder.size()), Fold::ascii_case);
    if (variant.empty()) return found;
    FoundFile other;
    other.path = folder + variant;
    other.kind = kind_of(other.path, &other.size);
    return other.kind == FileKind::missing ? found : other;
}

#ifdef KADRIX_HAVE_UNICODE_FORMS
// `named` (relative, '/' between its parts) in `base` with each folder on the
// way that is missing replaced by the one of its parent that differs from it
// only in Unicode normal form; "" when one has none, or none was missing.
std::string with_folders_in_any_form(const std::string& base, const std::string& named) {
    std::string path = base;
    bool replaced = false;
    size_t start = 0;
    for (size_t slash = named.find('/'); slash != std::string::npos; start = slash + 1, slash = named.find('/', start)) {
        const std::string part = named.substr(start, slash - start);
        if (part.empty() || host::path_info(path + part).kind != host::PathKind::missing) {
            path += part + '/';
            continue;
        }
        const std::string variant = variant_in(path, part, Fold::normal_form);
        if (variant.empty()) return "";
        path += variant + '/';
        replaced = true;
    }
    return replaced ? path + named.substr(start) : "";
}
#endif

// The file that `name` stands for as its bytes are written.
FoundFile find_as_written(const std::string& sheet, const std::string& name) {
    const std::string named = with_slashes(name);
    const bool absolute = host::is_absolute_path(named);
    const FoundFile found = find_in_folder(absolute ? named : folder_of(sheet) + named);
#ifdef KADRIX_HAVE_UNICODE_FORMS
    // A sheet's own folders are where its rip was copied as a whole: those on
    // the way to a name may be in the other normal form too ("\u30B5\u30D6/track.bin").
    if (found.kind == FileKind::missing && !absolute && named.find('/') != std::string::npos) {
        const std::string through = with_folders_in_any_form(folder_of(sheet), named);
        if (!through.empty()) {
            FoundFile other = find_in_folder(through);
            if (other.kind != FileKind::missing) return other;
        }
    }
#endif
    return found;
}

// Whether a name is absolute as Windows writes it: a drive letter, ':' and a
// separator ("D:\\ISO\\game.bin", "D:/ISO/game.bin"), or a UNC path
// ("\\\\server\\share\\game.bin"). Checked by its bytes on every host, since a
// sheet written on Windows travels.
bool is_windows_absolute(const std::string& name) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = name.size() >= 3 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                       name[1] == ':' && separator(name[2]);
    const bool unc = name.size() >= 3 && name[0] == '\\' && name[1] == '\\';
    return drive || unc;
}

// The last component of a name ("D:\\ISO\\game.bin" -> "game.bin").
std::string last_component(const std::string& name) { return name.substr(name.find_last_of("\\/") + 1); }

// The file that `name` stands for, in its own encoding or read as Shift_JIS.
FoundFile find_in_either_encoding(const std::string& sheet, const std::string& name) {
    FoundFile found = find_as_written(sheet, name);
    // A sheet written on a Japanese Windows names its files in Shift_JIS, which
    // an unpacked copy may hold under UTF-8 names.
    if (found.kind != FileKind::missing || host::is_valid_utf8(name)) return found;
    const std::optional<std::string> utf8 = host::shift_jis_to_utf8(name);
    if (!utf8) return found;
    FoundFile converted = find_as_written(sheet, *utf8);
    return converted.kind == FileKind::missing ? found : converted;
}

}  // namespace

FoundFile find_beside(const std::string& sheet, const std::string& name) {
    FoundFile found = find_in_either_encoding(sheet, name);
    if (found.kind != FileKind::missing || !is_windows_absolute(name)) return found;
    // A sheet made on Windows names its files where they were made
    // ("D:\\ISO\\Game\\game.bin"); the rip as kept has them beside the sheet.
    FoundFile beside = find_in_either_encoding(sheet, last_component(name));
    // Where this host has no such absolute path, the path beside the sheet is
    // the one worth naming when neither is there.
    return beside.kind != FileKind::missing || !host::is_absolute_path(with_slashes(name)) ? beside : found;
}

Outcome<std::string, SmallFileFailure> read_small_file(const std::string& path, uint64_t cap) {
    uint64_t size = 0;
    if (kind_of(path, &size) != FileKind::regular) return SmallFileFailure::unreadable;
    if (size > cap) return SmallFileFailure::too_large;
    std::ifstream file = host::open_input_stream(path);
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
