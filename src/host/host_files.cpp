#include "host/host_files.h"

#include <algorithm>
#include <optional>
#include <utility>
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

std::string lowered_ascii(std::string text) {
    for (char& c : text) c = lower_ascii(c);
    return text;
}

FileKind kind_of(const std::string& path, uint64_t* size) {
    const host::PathInfo info = host::path_info(path);
    if (info.kind == host::PathKind::missing) return FileKind::missing;
    if (info.kind == host::PathKind::too_long) return FileKind::too_long;
    if (info.kind != host::PathKind::regular) return FileKind::other;
    if (size != nullptr) *size = info.size;
    return FileKind::regular;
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

// One folder's names, listed once, and for each way a name may differ from
// the one wanted, the names' positions by the hash of their key (the name in
// lower ASCII case, its normal form C, or both), sorted: a lookup hashes the
// wanted name's key and checks the few names of that hash, in the folder's
// order. Each table is made when a lookup first needs it.
class FolderIndexes::Index {
public:
    explicit Index(std::vector<std::string> names) : names_(std::move(names)) {}

    std::string variant(const std::string& name, Fold fold) {
        if (fold == Fold::ascii_case) {
            if (!in_case_) in_case_ = keyed_by(key_in_case);
            const std::string in_case = first_with_key(*in_case_, key_in_case(name), key_in_case);
            if (!in_case.empty()) return in_case;
        }
#ifdef KADRIX_HAVE_UNICODE_FORMS
        const std::optional<std::string> wanted = host::composed_form(name);
        if (!wanted) return "";
        if (!in_form_) in_form_ = keyed_by(key_in_form);
        const std::string in_form = first_with_key(*in_form_, wanted, key_in_form);
        if (!in_form.empty() || fold != Fold::ascii_case) return in_form;
        if (!in_form_and_case_) in_form_and_case_ = keyed_by(key_in_form_and_case);
        return first_with_key(*in_form_and_case_, lowered_ascii(*wanted), key_in_form_and_case);
#else
        return "";
#endif
    }

private:
    using KeyOf = std::optional<std::string> (*)(const std::string& name);
    using Keyed = std::vector<std::pair<size_t, size_t>>;  // (hash of the key, position in names_)

    static std::optional<std::string> key_in_case(const std::string& name) { return lowered_ascii(name); }
#ifdef KADRIX_HAVE_UNICODE_FORMS
    // A name that is no valid UTF-8 has no normal form, and no key.
    static std::optional<std::string> key_in_form(const std::string& name) { return host::composed_form(name); }
    static std::optional<std::string> key_in_form_and_case(const std::string& name) {
        std::optional<std::string> form = host::composed_form(name);
        if (form) *form = lowered_ascii(std::move(*form));
        return form;
    }
#endif

    Keyed keyed_by(KeyOf key_of) const {
        Keyed keyed;
        keyed.reserve(names_.size());
        for (size_t at = 0; at < names_.size(); ++at)
            if (const std::optional<std::string> key = key_of(names_[at])) keyed.emplace_back(std::hash<std::string>{}(*key), at);
        std::sort(keyed.begin(), keyed.end());
        return keyed;
    }

    // The first name whose key is `wanted`; "" when there is none.
    std::string first_with_key(const Keyed& keyed, const std::optional<std::string>& wanted, KeyOf key_of) const {
        if (!wanted) return "";
        const size_t hash = std::hash<std::string>{}(*wanted);
        for (auto at = std::lower_bound(keyed.begin(), keyed.end(), std::pair<size_t, size_t>(hash, 0));
             at != keyed.end() && at->first == hash; ++at)
            if (key_of(names_[at->second]) == wanted) return names_[at->second];
        return "";
    }

    std::vector<std::string> names_;
    std::optional<Keyed> in_case_, in_form_, in_form_and_case_;
};

FolderIndexes::FolderIndexes() = default;
FolderIndexes::~FolderIndexes() = default;

std::string FolderIndexes::variant(const std::string& folder, const std::string& name, Fold fold) {
    std::unique_ptr<Index>& index = indexes_[folder];
    if (!index) index = std::make_unique<Index>(host::folder_names(folder));
    return index->variant(name, fold);
}

namespace {

// The name with '\\' as a separator: "sub\\track.bin" -> "sub/track.bin".
std::string with_slashes(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// The file at `path`, or when it is missing a file of the same folder whose
// name is a variant of it (FolderIndexes::variant); `path` as missing when
// there is none.
FoundFile find_in_folder(const std::string& path, FolderIndexes& folders) {
    FoundFile found;
    found.path = path;
    found.kind = kind_of(found.path, &found.size);
    if (found.kind != FileKind::missing) return found;

    const std::string folder = folder_of(found.path);
    const std::string variant =
        folders.variant(folder, found.path.substr(folder.size()), FolderIndexes::Fold::ascii_case);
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
std::string with_folders_in_any_form(const std::string& base, const std::string& named, FolderIndexes& folders) {
    std::string path = base;
    bool replaced = false;
    size_t start = 0;
    for (size_t slash = named.find('/'); slash != std::string::npos; start = slash + 1, slash = named.find('/', start)) {
        const std::string part = named.substr(start, slash - start);
        if (part.empty() || host::path_info(path + part).kind != host::PathKind::missing) {
            path += part + '/';
            continue;
        }
        const std::string variant = folders.variant(path, part, FolderIndexes::Fold::normal_form);
        if (variant.empty()) return "";
        path += variant + '/';
        replaced = true;
    }
    return replaced ? path + named.substr(start) : "";
}
#endif

// The file that `named` stands for, '/' between its parts.
FoundFile find_named(const std::string& sheet, const std::string& named, FolderIndexes& folders) {
    const bool absolute = host::is_absolute_path(named);
    const FoundFile found = find_in_folder(absolute ? named : folder_of(sheet) + named, folders);
#ifdef KADRIX_HAVE_UNICODE_FORMS
    // A sheet's own folders are where its rip was copied as a whole: those on
    // the way to a name may be in the other normal form too ("\u30B5\u30D6/track.bin").
    if (found.kind == FileKind::missing && !absolute && named.find('/') != std::string::npos) {
        const std::string through = with_folders_in_any_form(folder_of(sheet), named, folders);
        if (!through.empty()) {
            FoundFile other = find_in_folder(through, folders);
            if (other.kind != FileKind::missing) return other;
        }
    }
#endif
    return found;
}

// The file that `name` stands for as its bytes are written.
FoundFile find_as_written(const std::string& sheet, const std::string& name, FolderIndexes& folders) {
    return find_named(sheet, with_slashes(name), folders);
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

// The trailing parts of an absolute name, longest first, '/' between their
// components: "D:\\rips\\x\\a.bin" -> "rips/x/a.bin", "x/a.bin", "a.bin". Only
// the components after the last ".." are taken, and none that is ".": none
// of the parts leads out of the sheet's folder.
std::vector<std::string> trailing_parts(const std::string& name) {
    std::vector<std::string> components;
    size_t start = is_windows_absolute(name) && name[0] != '\\' ? 2 : 0;  // past the drive letter
    for (size_t end = start; end <= name.size(); ++end) {
        if (end < name.size() && name[end] != '/' && name[end] != '\\') continue;
        const std::string component = name.substr(start, end - start);
        if (component == "..") components.clear();
        else if (!component.empty() && component != ".") components.push_back(component);
        start = end + 1;
    }
    std::vector<std::string> parts;
    std::string part;
    for (auto at = components.rbegin(); at != components.rend(); ++at) {
        part = part.empty() ? *at : *at + '/' + part;
        parts.push_back(part);
    }
    std::reverse(parts.begin(), parts.end());
    return parts;
}

// A name in UTF-8 spelt in Shift_JIS bytes, as an archive made on a Japanese
// Windows and unpacked without converting its names leaves them; nothing for
// plain ASCII (the same bytes) or a name that Shift_JIS cannot spell.
std::optional<std::string> shift_jis_spelling(const std::string& name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    if (!host::is_valid_utf8(name)) return std::nullopt;
    return host::utf8_to_shift_jis(name);
}

// The file that `name` stands for, in its own encoding or in the other one:
// a name that is no UTF-8 read as Shift_JIS, a UTF-8 name spelt in Shift_JIS.
FoundFile find_in_either_encoding(const std::string& sheet, const std::string& name, FolderIndexes& folders) {
    FoundFile found = find_as_written(sheet, name, folders);
    if (found.kind != FileKind::missing) return found;
    // Spelt after its separators are '/': a Shift_JIS character's second byte
    // may be the one of '\\' ("\u30BD" is 83 5C).
    if (const std::optional<std::string> spelt = shift_jis_spelling(with_slashes(name))) {
        // Only a regular file: where the system converts names (Windows), such
        // bytes name nothing it could open.
        FoundFile other = find_named(sheet, *spelt, folders);
        return other.kind == FileKind::regular ? other : found;
    }
    // A sheet written on a Japanese Windows names its files in Shift_JIS, which
    // an unpacked copy may hold under UTF-8 names.
    if (host::is_valid_utf8(name)) return found;
    const std::optional<std::string> utf8 = host::shift_jis_to_utf8(name);
    if (!utf8) return found;
    FoundFile converted = find_as_written(sheet, *utf8, folders);
    return converted.kind == FileKind::missing ? found : converted;
}

}  // namespace

FoundFile find_beside(const std::string& sheet, const std::string& name, FolderIndexes& folders) {
    FoundFile found = find_in_either_encoding(sheet, name, folders);
    const bool absolute_here = host::is_absolute_path(with_slashes(name));
    const bool absolute = absolute_here || is_windows_absolute(name) || (!name.empty() && name[0] == '/');
    if (found.kind != FileKind::missing || !absolute) return found;
    // A sheet made on another machine names its files where they were made
    // ("D:\\ISO\\Game\\bins\\game.bin", "/home/me/rips/game.bin"); the rip as kept
    // has them beside the sheet, in the folders that were below the sheet's
    // there: its trailing parts are looked for beside the sheet, the longest first.
    FoundFile beside = found;
    for (const std::string& part : trailing_parts(name)) {
        beside = find_in_either_encoding(sheet, part, folders);
        if (beside.kind != FileKind::missing) return beside;
    }
    // Where this host has no such absolute path, the path beside the sheet
    // (its last component) is the one worth naming when none is there.
    return absolute_here ? found : beside;
}

Outcome<std::string, SmallFileFailure> read_small_file(const host::FileOpener& files, const std::string& path,
                                                       uint64_t cap) {
    const std::unique_ptr<host::ReadableFile> file = files.open(path);
    if (!file) return SmallFileFailure::unreadable;
    if (file->size() > cap) return SmallFileFailure::too_large;
    std::string bytes(static_cast<size_t>(file->size()), '\0');
    if (!file->read_at(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())) return SmallFileFailure::unreadable;
    return bytes;
}
