// A PNG reader written for the tests from the file format alone, over zlib and
// without libpng, so that the program's PNG files are checked by other code
// than their writer: chunks and their CRCs, the zlib stream of the IDAT
// chunks, the five row filters, and the palette image types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bmp_reader.h"

struct PngPicture {
    Bitmap bitmap;                    // bits_per_pixel: the bit depth
    std::vector<std::string> chunks;  // the types of every chunk in file order
};

// Parses a non-interlaced palette PNG (colour type 3, bit depth 1, 2, 4 or 8);
// returns false and sets `error` when the bytes are not a consistent file of
// that kind.
bool parse_png(const std::vector<uint8_t>& bytes, PngPicture& picture, std::string& error);
