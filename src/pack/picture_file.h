// The pack/ folder owns putting edited pictures back: reading the picture
// files that paint programs write (this file), reading their colours against
// the disc's palettes (colour_reading.h), and building, checking and writing
// the three archives (pack.h). It includes disc/, extract/, output/, lzss/
// (the encoder among it), host/ and failure.h.
//
// A picture file read whole into its pixels' colours, top row first, and for
// a file that has a palette its entries and each pixel's index. BMP files
// (1, 4, 8, 24 or 32 bits, RLE4 and RLE8, every information header from 40
// bytes to V5, bottom-up or top-down rows) are read here; PNG files (palette,
// grey or RGB, with alpha only where every pixel is opaque) through libpng.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "failure.h"

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct EditedPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Rgb> pixels;        // width x height, top row first
    std::vector<Rgb> palette;       // the file's own palette; empty when it has none
    std::vector<uint8_t> indices;   // each pixel's palette index, when it has one
    bool indexed() const { return !palette.empty(); }
};

// Why a picture file cannot be read, in words that follow its name.
using EditedPictureOutcome = Outcome<EditedPicture, std::string>;

EditedPictureOutcome read_bmp(std::span<const uint8_t> bytes);
// Whether this build reads PNG files.
bool reads_png();
EditedPictureOutcome read_png(std::span<const uint8_t> bytes);
