// The output/ folder owns what the pictures become on the host: the BMP file
// built whole in a caller's buffer (this file) and the files put in place only
// when complete (output_file.h). It includes only failure.h and the standard
// library.
//
// BMP picture writer: an uncompressed Windows bitmap built whole in a caller's
// buffer: 14-byte file header, 40-byte information header, a palette of 4-byte
// entries (blue, green, red, 0) and the pixel rows bottom row first, each padded
// to a multiple of 4 bytes. Every field is written least significant byte first.
#pragma once

#include <cstdint>
#include <span>

#include "failure.h"

// A decoded picture as it lies in the image buffer.
struct PictureView {
    int32_t width;           // pixels; even at 16 colours
    int32_t height;          // rows
    int32_t colours;         // 256 (8 bits a pixel) or 16 (4 bits, left pixel in the high nibble)
    const uint8_t* palette;  // `colours` colour words, most significant byte first
    const uint8_t* rows;     // `height` rows, top row first, back to back
};

inline constexpr int32_t BMP_NAME_SIZE = 64;

// Bytes of the BMP file of `picture`.
int32_t bmp_file_size(const PictureView& picture);

// A BMP file that does not fit the buffer it was to be built in.
struct BmpTooLarge {
    int32_t needed;  // bytes of the file
    size_t room;     // bytes of the buffer
};

// Builds the whole BMP file of `picture` at the start of `file` and returns
// those bytes; nothing is written when `file` is too small for it.
Outcome<std::span<const uint8_t>, BmpTooLarge> build_bmp(const PictureView& picture, std::span<uint8_t> file);

// The two characters of a file name that stand for `serial` (0 to 575):
// q = serial / 16 and r = serial % 16, each as 0-9 then A-Z.
void serial_code(int32_t serial, char code[2]);

// prefix + serial code + ".BMP" ("EVEGR_0A.BMP"); prefix at most 57 characters.
void bmp_name(const char* prefix, int32_t serial, char (&name)[BMP_NAME_SIZE]);
