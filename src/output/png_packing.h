// How the PNG writer drives libpng and zlib: the packing it uses at each
// level, and the writer itself with any packing. Only png.cpp and the
// benchmark that compares packings (bench/png_sweep.cpp) include this file;
// the rest of the program builds PNG files through png.h.
#pragma once

#include <cstdint>
#include <span>

#include "output/picture.h"

// How libpng and zlib pack a picture: zlib's level (0 to 9), strategy (zlib's
// numbers: 0 default, 1 filtered, 2 Huffman codes only, 3 runs only), window
// bits (9 to 15) and memory level (1 to 9); libpng's row filters (its bits:
// 0x08 none, 0x10 Sub, 0x20 Up, 0x40 Average, 0x80 Paeth; with several bits
// libpng picks one for each row) and the size of an IDAT chunk.
struct PngPacking {
    int level;
    int strategy;
    int window_bits;
    int memory_level;
    int filters;
    int32_t idat_size;
};

// The packing that build_png uses at `level` (0 to 9); it needs
// PNG_WORK_SIZE bytes of work area.
PngPacking png_packing(int level);

// The PNG file of `picture` packed with `packing`; `work` must be as large as
// that packing needs, which may be more than PNG_WORK_SIZE.
PictureFile build_png_packed(const PictureView& picture, std::span<uint8_t> file, const PngPacking& packing,
                             std::span<uint8_t> work);
