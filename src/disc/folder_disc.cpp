#include "disc/folder_disc.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "disc/iso9660/iso9660.h"
#include "failure.h"
#include "disc/rip/image_forms.h"
#include "host/host_disc.h"
#include "host/host_path.h"

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The separator between a folder and an archive name: the kind the folder
// already uses, else the system's own.
char separator_for(const std::string& folder) {
#ifdef _WIN32
    const size_t last = folder.find_last_of("/\\");
    return last != std::string::npos ? folder[last] : '\\';
#else
    (void)folder;
    return '/';
#endif
}

// Archive `name` in the folder of `path` under a name that a copy of the disc
// keeps from its file system: "EVEGRAPH.BIN;1" or "EVEGRAPH.BIN.", in any
// ASCII case. Names are tried in sorted order, so that the same folder always
// gives the same file.
Outcome<std::FILE*, int> open_recorded_name(const std::string& path, const char* name) {
    size_t cut = path.size();
    while (cut > 0 && !host::is_folder_separator(path[cut - 1])) --cut;
    const std::string folder = path.substr(0, cut);
    std::vector<std::string> entries = host::folder_names(folder);
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
        if (!same_iso_name(entry, name)) continue;
        Outcome<std::FILE*, int> opened = host::open_archive_file(folder + entry);
        if (opened) return opened;
    }
    return ENOENT;
}

}  // namespace

bool starts_with_drive_letter(const std::string& argument) { return !argument.empty() && is_ascii_letter(argument[0]); }

bool is_drive_letter_alone(const std::string& argument) {
    if (argument.empty() || !is_ascii_letter(argument[0])) return false;
    if (argument.size() == 1) return true;
    if (argument[1] != ':') return false;
    return argument.size() == 2 || (argument.size() == 3 && (argument[2] == '\\' || argument[2] == '/'));
}

bool has_separator(const std::string& argument) {
    for (const char c : argument)
        if (is_separator(c)) return true;
    return false;
}

bool is_existing_folder(const std::string& path) { return host::path_info(path).kind == host::PathKind::folder; }

FileDisc::FileDisc(const char* argument) : argument_(argument), root_(Root::drive_letter) {
    if (!is_drive_letter_alone(argument_) && (has_separator(argument_) || is_existing_folder(argument_)))
        root_ = Root::folder;
}

std::string FileDisc::path_of(const char* name) const {
    if (root_ == Root::folder) {
        std::string folder = argument_;
        if (folder.empty() || !is_separator(folder.back())) folder += separator_for(folder);
        return folder + name;
    }
    // The template "Q:\NAME" with its first character replaced by the drive
    // letter; an empty argument puts its terminating zero there, an empty path.
    if (argument_.empty()) return "";
    return argument_[0] + std::string(":\\") + name;
}

std::string FileDisc::host_path(const char* name) const {
#ifdef _WIN32
    return path_of(name);
#else
    if (root_ == Root::folder) return path_of(name);
    if (argument_.empty() || !is_ascii_letter(argument_[0])) return "";
    const char letter = static_cast<char>(argument_[0] | 0x20);
    return std::string("/mnt/") + letter + "/" + name;
#endif
}

std::string FileDisc::full_path_of(const char* name) const { return host::full_path(host_path(name)); }

// A drive letter read from a longer word, or a drive letter alone where a
// folder of that very name is here too (mkdir E; kadrix E), is said, with how
// to name the folder instead.
std::string FileDisc::notice() const {
    if (root_ != Root::drive_letter || !starts_with_drive_letter(argument_)) return {};
    const char letter = static_cast<char>(argument_[0] & ~0x20);  // upper case
#ifdef _WIN32
    const std::string drive = letter + std::string(":\\");
    const std::string here = ".\\";
#else
    const std::string drive = std::string("/mnt/") + static_cast<char>(letter | 0x20);
    const std::string here = "./";
#endif
    const std::string read_as = "read as drive letter " + std::string(1, letter) + " (" + drive + ")";
    if (!is_drive_letter_alone(argument_)) return "no file or folder named '" + argument_ + "' here; " + read_as;
    // "E:" on Windows is the current folder of drive E, never a folder of that name.
    const bool names_drive_folder = argument_.size() > 1 && host::is_folder_separator(argument_[1]);
    if (has_separator(argument_) || names_drive_folder || !is_existing_folder(argument_)) return {};
    return "a folder named '" + argument_ + "' is here, but a drive letter alone is a drive: " + read_as +
           "; to read the folder, give " + here + argument_;
}

std::string FileDisc::open_reason(const std::string& path, const char* name, int error) const {
    if (argument_.empty()) return "an empty argument names no disc";
    if (path.empty()) return "'" + argument_ + "' names no drive letter, folder or disc image";
    const std::string shown = host::full_path(path);
    if (error == host::NOT_REGULAR_FILE) return shown + " is not a regular file";
    // A folder that holds a rip rather than the disc's files: the user meant the rip.
    if (root_ == Root::folder && error == ENOENT) {
        const std::string image = disc_image_in_folder(argument_);
        if (!image.empty())
            return "the folder " + host::full_path(argument_) + " holds " + image + " but no " + name + ": give " +
                   image + " itself as the disc";
    }
    return "cannot open " + shown + ": " + std::generic_category().message(error);
}

Result FileDisc::open(const char* name) {
    close();
    const std::string path = host_path(name);
    Outcome<FILE*, int> opened = host::open_archive_file(path);
    if (!opened && opened.error() == ENOENT && !path.empty()) {
        Outcome<FILE*, int> recorded = open_recorded_name(path, name);
        if (recorded) opened = recorded;
    }
    if (!opened) return Failure{Message::open, path_of(name), open_reason(path, name, opened.error())};
    archive_ = *opened;
    return {};
}

int32_t FileDisc::read(uint8_t* dest, int32_t size) {
    if (archive_ == nullptr || size <= 0) return 0;
    return static_cast<int32_t>(std::fread(dest, 1, static_cast<size_t>(size), archive_));
}

void FileDisc::close() {
    if (archive_ != nullptr) std::fclose(archive_);
    archive_ = nullptr;
}
