// A BMP reader written for the tests from the file format alone, so that the
// program's output is checked without its own writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"  // read_file

struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    int bits_per_pixel = 0;
    std::vector<uint32_t> palette;  // 0xRRGGBB
    std::vector<int> pixels;        // palette indices, top row first
    int pixel(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Parses an uncompressed 4- or 8-bit BMP; returns false and sets `error` when
// the bytes are not a consistent file of that kind.
bool parse_bmp(const std::vector<uint8_t>& bytes, Bitmap& bitmap, std::string& error);
