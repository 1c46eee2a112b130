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
        if (host::is_path_separator(c)) return true;
    return false;
}

bool is_existing_folder(const std::string& path) { return host::path_info(path).kind == host::PathKind::folder; }

FileDisc::FileDisc(const char* argument, const host::FileOpener& files)
    : argument_(argument), root_(Root::drive_letter), files_(files) {
    if (!is_drive_letter_alone(argument_) && (has_separator(argument_) || is_existing_folder(argument_)))
        root_ = Root::folder;
}

std::string FileDisc::path_of(const char* name) const {
    if (root_ == Root::folder) {
        std::string folder = argument_;
        if (folder.empty() || !host::is_path_separator(folder.back())) folder += host::separator_for(folder);
        return folder + name;
    }
    // The template "Q:\NAME" with its first character replaced by the drive
    // letter; an empty argument puts its terminating zero there, an empty path.
    if (argument_.empty()) return "";
    return argument_[0] + std::string(":\\") + name;
}

std::string FileDisc::host_path(const char* name) const {
    if (root_ == Root::folder) return path_of(name);
    if (argument_.empty()) return "";
    return host::drive_file_path(argument_[0], name);
}

std::string FileDisc::full_path_of(const char* name) const { return host::full_path(host_path(name)); }

// A drive letter read from a longer word, or a drive letter alone where a
// folder of that very name is here too (mkdir E; kadrix E), is said, with how
// to name the folder instead.
std::string FileDisc::notice() const {
    if (root_ != Root::drive_letter || !starts_with_drive_letter(argument_)) return {};
    const char letter = static_cast<char>(argument_[0] & ~0x20);  // upper case
    const std::string drive = host::drive_root(letter);
    const std::string here = host::current_folder_prefix();
    const bool may_name_a_folder = host::drive_letter_may_name_a_folder(argument_);
    const std::string read_as = "read as drive letter " + std::string(1, letter) + " (" + drive + ")";
    if (!is_drive_letter_alone(argument_)) return "no file or folder named '" + argument_ + "' here; " + read_as;
    if (!may_name_a_folder || has_separator(argument_) || !is_existing_folder(argument_)) return {};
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

// Archive `name` in the folder of `path` under a name that a copy of the disc
// keeps from its file system: "EVEGRAPH.BIN;1" or "EVEGRAPH.BIN.", in any
// ASCII case. Names are tried in sorted order, so that the same folder always
// gives the same file.
std::unique_ptr<host::ReadableFile> FileDisc::open_recorded_name(const std::string& path, const char* name) const {
    size_t cut = path.size();
    while (cut > 0 && !host::is_folder_separator(path[cut - 1])) --cut;
    const std::string folder = path.substr(0, cut);
    std::vector<std::string> entries = host::folder_names(folder);
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries)
        if (same_iso_name(entry, name))
            if (std::unique_ptr<host::ReadableFile> opened = files_.open(folder + entry)) return opened;
    return nullptr;
}

// The archive is found by its exact name, else by a name in another ASCII
// case where the host has case (host_disc.h), else by a name that the disc's
// file system recorded.
Result FileDisc::open(const char* name) {
    close();
    const std::string path = host_path(name);
    if (!path.empty()) archive_ = files_.open(path);
    if (archive_) return {};
    int refusal = host::open_refusal(path);
    if (refusal == ENOENT && !path.empty()) {
        for (const std::string& other : host::names_in_other_case(path))
            if ((archive_ = files_.open(other))) return {};
        if ((archive_ = open_recorded_name(path, name))) return {};
    }
    // Refused by the opener, yet the host would open it: no file that it serves.
    if (refusal == 0) refusal = host::NOT_REGULAR_FILE;
    return Failure{Message::open, path_of(name), open_reason(path, name, refusal)};
}

int32_t FileDisc::read(uint8_t* dest, int32_t size) {
    if (!archive_ || size <= 0) return 0;
    const uint64_t left = archive_->size() > position_ ? archive_->size() - position_ : 0;
    const auto count = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), left));
    if (!archive_->read_at(position_, dest, count)) return 0;
    position_ += count;
    return static_cast<int32_t>(count);
}

void FileDisc::close() {
    archive_.reset();
    position_ = 0;
}
