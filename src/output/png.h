// PNG picture writer: a palette PNG built whole in a caller's buffer through
// libpng, with libpng's and zlib's memory taken from a work area of the
// caller's too, so that nothing is allocated per picture. Bit depth 8 for 256
// colours, 4 for 16 (the picture's rows are already packed that way), the
// palette entries the very colours of the BMP file, rows top row first, each
// with the Sub or the Up filter. Only IHDR, PLTE, IDAT and IEND are written:
// no gamma, time or text chunk, so the same picture always gives the same bytes.
#pragma once

#include <cstdint>
#include <span>

#include "output/bmp.h"

// The level used when none is asked for, chosen with scripts/bench-png on the
// sample disc (all 867 pictures; share of the BMP files' bytes; processor time
// against level 1): level 1, runs of a byte only, 43.5 %; 2 and 3, zlib's fast
// deflate, 42.9 and 42.6 % for 1.5 x; 4, 41.3 % for 1.7 x; 6, 40.9 % for
// 2.3 x; 9, 40.4 % for 10 x. Packing is most of a PNG run's time, which even
// at level 1 is well above the BMP run's, so the fastest level is the default.
inline constexpr int PNG_LEVEL_CHOSEN = 1;

// Bytes of work area that build_png needs: libpng's state, its row buffers
// (the row, the one above and two filtered tries), its IDAT buffer and zlib's
// deflate state with the window and hash sizes set in png.cpp.
inline constexpr int32_t PNG_WORK_SIZE = 176 * 1024;

// Builds the whole PNG file of `picture` at the start of `file` with zlib
// level `level` (0 to 9; any other value: PNG_LEVEL_CHOSEN), using `work`
// (PNG_WORK_SIZE bytes, 16-byte aligned) for libpng's memory; returns its
// size, or 0 when it does not fit `file` or libpng fails (and always in a
// program built without libpng).
int32_t build_png(const PictureView& picture, int level, std::span<uint8_t> file, std::span<uint8_t> work);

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

// The packing that build_png uses at `level` (any value outside 0 to 9:
// PNG_LEVEL_CHOSEN); it needs PNG_WORK_SIZE bytes of work area.
PngPacking png_packing(int level);

// build_png with any packing, for the benchmark that compares them; `work`
// must be as large as that packing needs, which may be more than PNG_WORK_SIZE.
int32_t build_png_packed(const PictureView& picture, const PngPacking& packing, std::span<uint8_t> file,
                         std::span<uint8_t> work);

// prefix + serial code + ".PNG" ("EVEGR_0A.PNG"); prefix at most 57 characters.
void png_name(const char* prefix, int32_t serial, char (&name)[BMP_NAME_SIZE]);
