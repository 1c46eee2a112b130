// Frames a 2048-byte-sector ISO image as a raw CD image of 2352-byte sectors
// with its cue sheet, as disc rippers write them.
#pragma once

#include <string>

enum class RawMode { mode1, mode2_form1 };

// Writes `bin` (raw sectors) and `cue` (naming the .bin by its file name) from
// the ISO image `iso`. Throws std::runtime_error when a file cannot be read or
// written. The error-detection and correction bytes are left zero: readers of
// images take the user data and do not check them.
void write_raw_image(const std::string& iso, const std::string& bin, const std::string& cue, RawMode mode);
