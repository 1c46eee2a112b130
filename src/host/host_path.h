// Every file and folder operation on a host path, with the path in UTF-8 as
// the program keeps it (on Linux and other POSIX systems: the bytes the system
// gives, used as they are). On Windows this is the one place that turns a path
// into UTF-16 and calls the wide API, with the long-path form (\\?\) for a path
// too long for the plain one; no other file sees a Windows path encoding.
// Standard C++ and the system's own calls only: host_path_posix.cpp and
// host_path_win32.cpp make these calls, the build takes one of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "host/readable_file.h"

namespace host {

// The number (errno) with which the system refused a call.
struct SystemError {
    int number;
};

enum class PathKind {
    missing,       // nothing of that name (or a folder on the way is missing)
    regular,       // a regular file, or a link to one
    folder,        // a folder, or a link to one
    block_device,  // a block device (never on Windows)
    too_long,      // a name, or the whole path, longer than the system takes
    other,         // a FIFO, socket, character device, or a name the system cannot take
};

struct PathInfo {
    PathKind kind = PathKind::missing;
    uint64_t size = 0;  // bytes, for a regular file
};

// Whether `c` ends the folder part of a path: '/', and on Windows also '\\'
// and the ':' of a drive ("E:game.cue" is "game.cue" in "E:").
bool is_folder_separator(char c);
// Whether `path`, written with '/' as its separator, starts at a root of its
// own: "/rips/a.bin", and on Windows also "E:/rips/a.bin" and "//server/a.bin".
bool is_absolute_path(const std::string& path);

// What `path` names, following links.
PathInfo path_info(const std::string& path);

// The names in `folder` ("" for the current one), without "." and "..";
// empty when it cannot be listed. A name that UTF-8 cannot hold is left out.
// Throws std::bad_alloc when memory runs out, the system's for the listing
// too.
std::vector<std::string> folder_names(const std::string& folder);

// Whether `a` and `b` name the same file (links followed); false when either
// cannot be looked at.
bool same_file(const std::string& a, const std::string& b);

// The path as std::filesystem takes it: decoded from UTF-8 (UTF-16 inside on
// Windows), for code that works with std::filesystem paths.
std::filesystem::path native_path(const std::string& path);
// `path` as a reason on standard error names it: absolute and lexically
// normal ("disc/../v/zero" in /work is /work/v/zero), in UTF-8; as given when
// it is empty or cannot be made absolute. On Windows a \\server\share or
// \\?\ path keeps its form, as the system makes it full.
std::string full_path(const std::string& path);
// The same by std::filesystem's lexical rules alone, which full_path uses
// (on Windows for a path that starts with a drive, a separator or a name).
std::string lexical_full_path(const std::string& path);

// A file opened for reading in binary mode, or why it cannot be.
Outcome<std::FILE*, SystemError> open_for_reading(const std::string& path);

// A new file for writing in binary mode, failing when the name exists: its
// descriptor, or why it cannot be made.
Outcome<int, SystemError> create_new_file(const std::string& path);
// Removes a file; false when it cannot.
bool remove_file(const std::string& path);
// Removes a file unless a process holds it open for writing, as each run
// holds its output files' temporary names (Windows, where the open file's
// sharing tells it); true when removed. Never on POSIX, where nothing tells it.
bool remove_file_unless_written(const std::string& path);
// Gives the file `from` the name `to`, replacing a file of that name; nothing
// when it is done, else why the system refused: EBUSY when `to` is held open
// by another program (Windows).
std::optional<SystemError> replace_file(const std::string& from, const std::string& to);
// What holds `path` open, for the reason of EBUSY: "in use by another
// program", with the program's name and process id where the system can tell
// them (Windows' Restart Manager).
std::string in_use_words(const std::string& path);
// Creates a folder and the folders on the way to it that are missing; true
// when it exists afterwards.
bool create_folders(const std::string& path);

// Why a folder cannot be had: the system's words (on Windows its own message
// for its error, or "Not a directory" for a file in the way).
struct FolderRefusal {
    std::string words;
};
// Makes the folder `path` and the folders on the way to it that are missing:
// the ones made, innermost first, in the form remove_empty_folder takes.
// Windows takes \\?\ and \\server\share paths as the system does.
Outcome<std::vector<std::string>, FolderRefusal> make_folders(const std::string& path);
// Removes a folder made by make_folders if it is empty; false when it is not
// removed.
bool remove_empty_folder(const std::string& path);

// A regular file opened for reading at any offset, from any thread.
class ReadOnlyFile final : public ReadableFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile() override;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // False when `path` is no regular file or cannot be opened.
    bool open(const std::string& path);
    void close();
    bool is_open() const;
    uint64_t size() const override { return size_; }
    // Reads exactly `count` bytes at `offset`; false when they are not all there.
    bool read_at(uint64_t offset, uint8_t* dest, size_t count) const override;

private:
    // The system's handle of the open file, as a number: its descriptor, on
    // Windows its HANDLE; NO_HANDLE while none is open.
    static constexpr std::intptr_t NO_HANDLE = -1;
    std::intptr_t handle_ = NO_HANDLE;
    uint64_t size_ = 0;
};

}  // namespace host
