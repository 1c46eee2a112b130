// Where the archives of a run are found, and reading them.
//
// The argument names a disc image or a drive device (where libcdio is built in;
// see disc_image.h), or the disc's root folder (it contains a '/', or, on POSIX
// systems, it names an existing folder), or else its first character is a drive
// letter. The built path quoted in messages is the image or folder, '/', the
// archive name in the first two cases, and the template with its first
// character replaced by the letter in the last ("E:\EVEGRAPH.BIN"). Windows
// opens that path as it stands; POSIX systems open /mnt/<letter in lower
// case>/<archive name>.
#pragma once

#include <cstdint>
#include <string>

extern std::string built_path;

// Remembers the command-line argument that selects the disc.
void select_disc(const char* argument);
// Builds built_path from a template such as "Q:\EVEGRAPH.BIN".
void build_path(const char* path_template);
// Opens the archive that built_path names; false when it cannot be opened.
bool open_archive();
// Reads up to `size` bytes from the archive's current position into in_buf from
// its first byte, and records in in_len how many bytes it delivered.
void read_archive(int32_t size);
void close_archive();

// The file-system path that opening built_path tries first, or "" when it
// names nothing (an empty path or a drive "letter" that is not a letter).
std::string host_path(const std::string& path);
