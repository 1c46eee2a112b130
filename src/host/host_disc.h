// What the disc readers ask of the host beyond plain files: why an archive of
// a folder or a mounted disc cannot be opened and which other names it may
// have there, how a drive letter and a folder path are written on this
// system, block devices read as files, and telling a CD drive from another
// block device. The POSIX and Windows answers are in host_disc_posix.cpp and
// host_disc_win32.cpp.
#pragma once

#include <string>
#include <vector>

#include "host/readable_file.h"

namespace host {

// The errno-like number of an archive that names something else than a
// regular file (a FIFO, socket or device).
constexpr int NOT_REGULAR_FILE = -1;

// Why the regular file `path` cannot be opened for reading, asked once an
// opener has refused it: the system's error number (ENOENT for an empty
// path, EISDIR for a folder, NOT_REGULAR_FILE for anything else that is no
// regular file); 0 when it can be opened after all. Never waits on a FIFO or
// device.
int open_refusal(const std::string& path);

// The other names in the folder of `path` under which a mounted disc may show
// the missing file `path`: on POSIX systems the names that differ from it
// only in ASCII case, in the order the folder lists them (mounted discs often
// show their names in lower case); none on Windows, whose names have no case.
std::vector<std::string> names_in_other_case(const std::string& path);

// Whether `c` separates the folders of a path that the user gives: '/', and
// on Windows '\\' too.
bool is_path_separator(char c);
// The separator between a folder and an archive name: the kind the folder
// already uses, else the system's own.
char separator_for(const std::string& folder);

// The path of archive `name` on the drive whose letter is `letter`:
// "E:\\EVEGRAPH.BIN" on Windows (whatever the character); on POSIX systems
// /mnt/<letter in lower case>/<name>, where Linux subsystems for Windows show
// the Windows drives and where a disc is easily mounted, or "" when `letter`
// is no ASCII letter.
std::string drive_file_path(char letter, const char* name);
// The root of the drive of `letter` (in upper case), as the notice of a drive
// letter names it: "E:\\" on Windows, "/mnt/e" on POSIX systems.
std::string drive_root(char letter);
// The current folder as a path that names a folder of it begins: ".\\" or "./".
const char* current_folder_prefix();
// Whether an argument that is a drive letter alone ("E", "E:") may also name a
// folder here: on Windows only "E" (no name holds a colon), on POSIX any.
bool drive_letter_may_name_a_folder(const std::string& argument);

// The host's block devices, opened as files of the bytes they hold (none on
// Windows, which has no block devices by path); nullptr for anything else.
// Any thread.
const FileOpener& block_devices();

// Whether the block device `device` answers as a CD drive does (always false
// where the host has no block devices).
bool is_cd_drive(const std::string& device);

}  // namespace host
