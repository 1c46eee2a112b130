// The files of a rip on the host: what a path names, finding the files that a
// sheet names beside it, and reading a sheet or descriptor whole. The system is
// reached through host_path; nothing here opens a path before knowing it is a
// regular file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "disc/track/data_track.h"

enum class FileKind {
    missing,  // nothing of that name (or a folder on the way is missing)
    regular,  // a regular file, or a link to one
    other,    // a folder, a device, a FIFO, a socket, or a name the system cannot convert
};

FileKind file_kind(const std::string& path);
// Whether `path` names a block device (or a link to one).
bool is_block_device(const std::string& path);

// A file that a sheet or descriptor names, as found on disk.
struct FoundFile {
    std::string path;  // the sheet's folder followed by the name, or the case variant found there
    FileKind kind = FileKind::missing;
    uint64_t size = 0;  // bytes, for a regular file
};

// Looks up a name that a sheet gives. The parsers take it as a parameter so that
// tests and fuzz targets can stand in for the file system.
using FindFile = std::function<FoundFile(const std::string& name)>;

// Resolves `name` against the folder of `sheet` (never the current folder,
// unless that is the sheet's); when it is missing there, a file of that folder
// whose name differs only in ASCII case is taken instead. A name that is not
// UTF-8 and is found by neither is then looked up again read as Shift_JIS.
FoundFile find_beside(const std::string& sheet, const std::string& name);

// Reads a whole regular file of at most `cap` bytes into `bytes`:
// unreadable, too_large, or none.
RipFailure read_small_file(const std::string& path, uint64_t cap, std::string& bytes);

// "disc/Game.cue" -> "disc/", "Game.cue" -> "" (with '\' and "E:" too on Windows).
std::string folder_of(const std::string& path);
// "disc/Game (Japan).cue" -> "disc/Game (Japan)"
std::string without_extension(const std::string& path);
// "disc/GAME.Cue" -> ".cue"; "" when the name has no extension.
std::string lower_extension(const std::string& path);

// ASCII letters compared without case; all other bytes as they are.
bool same_ignoring_case(const std::string& a, const std::string& b);
