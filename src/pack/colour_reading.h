// Reading a picture file's colours back into the bytes the disc stores: a
// palette of 15-bit colour words (most significant byte first, bit 15 kept
// from the disc) and one index a pixel, 8 bits or 4 (the high nibble left).
//
// Paint programs rewrite palettes: they reorder them, drop unused entries,
// or save 24 bits a pixel; and many of the disc's palettes hold a colour more
// than once. So a file is read two ways. By colour, over the disc's palette:
// a pixel whose colour is the one the disc shows there keeps its index, any
// other takes the first entry of its colour. By position, where the file has
// a palette: its entries become the palette and its indices the pixels. The
// reading that changes fewer of the disc's bytes wins; on a tie, and whenever
// the file's palette is the disc's own, the reading by position. Each channel
// is first rounded to the nearest of the 32 stored levels.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "failure.h"
#include "pack/picture_file.h"

// A colour as the disc stores it, without bit 15: red in bits 0-4, green 5-9, blue 10-14.
uint16_t stored_colour(const Rgb& colour);
// The colour a stored one shows as in a picture file (each level times 8).
Rgb shown_colour(uint16_t stored);

// What the disc holds of one picture.
struct DiscPicture {
    int32_t width;
    int32_t height;
    int32_t colours;                     // 256, or 16 at 4 bits a pixel
    std::span<const uint8_t> palette;    // colours x 2 bytes
    std::span<const uint8_t> pixels;     // rows top first
};

// The picture's bytes as a reading gives them.
struct ColourReading {
    std::vector<uint8_t> palette;  // colours x 2 bytes
    std::vector<uint8_t> pixels;   // as DiscPicture::pixels
    bool by_position = false;
    std::string notice;  // what the user should know though the reading stands; empty when nothing
};

// Reads `file` against `disc`. Fails, in words that follow the file's name,
// when its size is not the picture's or when no reading holds its colours;
// `nearest` then takes the nearest colour of the disc's palette instead.
Outcome<ColourReading, std::string> read_colours(const EditedPicture& file, const DiscPicture& disc, bool nearest);

// The reading by colour alone over `palette` (for the sprites of a block,
// which share one palette), keeping the disc's index where it shows the colour.
Outcome<ColourReading, std::string> read_by_colour(const EditedPicture& file, const DiscPicture& disc,
                                                   std::span<const uint8_t> palette, bool nearest);

// 12345 as "12,345", as the figures are given.
std::string with_thousands(int64_t n);
