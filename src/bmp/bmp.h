// BMP picture writer: one uncompressed Windows bitmap per call, 14-byte file
// header, 40-byte information header, a palette of 4-byte entries (blue, green,
// red, 0) and the pixel rows bottom row first, each padded to 4 bytes.
#pragma once

#include <cstdint>
#include <cstdio>

extern FILE* bmp_file;  // open only during one call of save_bmp

// The two characters of a file name that stand for `serial` (0 to 575):
// q = serial / 16 and r = serial % 16, each as 0-9 then A-Z.
void serial_code(int32_t serial, char code[2]);

// Writes the current picture as prefix + serial code + ".BMP" in the current
// directory. Takes pic_width, pic_height, the first `colours` colour words of
// palette and the rows at byte colours * 2 of image_buf. Ends the process with
// status 1 when the file cannot be created or written; a file that could not
// be written completely is removed first.
void save_bmp(const char* prefix, int32_t serial, int32_t colours);

// Little-endian header fields, written to bmp_file.
void put_word(int16_t value);
void put_dword(int32_t value);
