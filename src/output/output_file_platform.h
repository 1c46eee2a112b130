// The two halves of the output files, as each sees the other: what the
// portable part (output_file.cpp) asks of the system, which
// output_file_posix.cpp or output_file_win32.cpp answers (the build takes one),
// and what the portable part gives them. Used inside the output layer only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "output/output_file.h"

namespace output_platform {

// Of the system's file:

// Writes at most `size` bytes of `bytes`: how many were written, or -1 with
// errno set.
std::ptrdiff_t write_some(int descriptor, const uint8_t* bytes, size_t size);
// 0, or -1 with errno set.
int close_file(int descriptor);
// The id of this process, which its temporary names carry.
int process_id();

// Of output_file.cpp:

// A name beside `name` that no other run can be using, ".NAME.PID.tmp", or
// ".NAME.PID-TAG.tmp" for a tag from 1; false when it does not fit.
bool temporary_name(const char* name, TemporaryName& temporary);
bool temporary_name(const char* name, uint32_t tag, TemporaryName& temporary);
// 0, or the error that stopped the writing (a write of nothing counts as a full disk).
int write_all(int descriptor, std::span<const uint8_t> bytes);
// Why the folder `path` cannot be used, from the system's error number.
FolderError folder_error(const std::string& path, int error);

}  // namespace output_platform
