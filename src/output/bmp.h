// BMP picture writer: an uncompressed Windows bitmap built whole in a caller's
// buffer: 14-byte file header, 40-byte information header, a palette of 4-byte
// entries (blue, green, red, 0) and the pixel rows bottom row first, each padded
// to a multiple of 4 bytes. Every field is written least significant byte first.
#pragma once

#include <cstdint>
#include <span>

#include "output/picture.h"

// Bytes of the BMP file of `picture`.
int32_t bmp_file_size(const PictureView& picture);

// Builds the whole BMP file of `picture` at the start of `file` and returns
// those bytes; nothing is written when `file` is too small for it
// (file_buffer_too_small, with the file's exact size as `needed`).
PictureFile build_bmp(const PictureView& picture, std::span<uint8_t> file);
