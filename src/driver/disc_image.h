// Archives read straight from a disc image (.iso, .cue with its .bin, .nrg) or
// an optical drive, through libcdio, without mounting anything. Built only
// where libcdio is found.
#pragma once

#include <cstdint>
#include <string>

// Whether `argument` names a disc source: an existing regular file ending in
// .iso, .cue, .nrg or .bin (any case) or a block device. For a .bin, `source`
// becomes the .cue of the same name beside it, or "" when there is none; for
// the others it is the argument itself.
bool find_disc_source(const char* argument, std::string& source);

// The name of the cue sheet that a .bin argument needs ("game.bin" -> "game.cue").
std::string cue_sheet_for(const std::string& bin);

// Opens the image and finds `name` in its root directory, comparing names
// without case and without a ";1" version; false when the image cannot be
// opened, holds no ISO 9660 file system, or has no such file.
bool image_open_archive(const std::string& source, const char* name);
// Reads up to `size` bytes of the file from its current position into `dest`
// as whole sectors; returns how many bytes of the file were delivered.
int32_t image_read_archive(uint8_t* dest, int32_t size);
void image_close_archive();
