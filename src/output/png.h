// PNG picture writer: a palette PNG built whole in a caller's buffer through
// libpng, with libpng's and zlib's memory taken from a work area of the
// caller's too, so that nothing is allocated per picture. Bit depth 8 for 256
// colours, 4 for 16 (the picture's rows are already packed that way), the
// palette entries the very colours of the BMP file, rows top row first, each
// with the Sub filter. Only IHDR, PLTE, IDAT and IEND are written: no gamma,
// time or text chunk, so the same picture always gives the same bytes.
#pragma once

#include <cstdint>
#include <span>

#include "output/bmp.h"

// The zlib level used when none is asked for, chosen with scripts/bench-png on
// the sample disc: levels 1 to 3 cost the same processor time (zlib's fast
// deflate) and 3 packs tightest of them; from 4 on, time grows much faster
// than the files shrink (6: 1.6 x the time for 1.2 % fewer bytes).
inline constexpr int PNG_LEVEL_CHOSEN = 3;

// Bytes of work area that build_png needs: libpng's state, its row buffers
// and zlib's deflate state with the window and hash sizes set in png.cpp.
inline constexpr int32_t PNG_WORK_SIZE = 128 * 1024;

// Builds the whole PNG file of `picture` at the start of `file` with zlib
// level `level` (0 to 9; any other value: PNG_LEVEL_CHOSEN), using `work`
// (PNG_WORK_SIZE bytes, 16-byte aligned) for libpng's memory; returns its
// size, or 0 when it does not fit `file` or libpng fails (and always in a
// program built without libpng).
int32_t build_png(const PictureView& picture, int level, std::span<uint8_t> file, std::span<uint8_t> work);

// prefix + serial code + ".PNG" ("EVEGR_0A.PNG"); prefix at most 57 characters.
void png_name(const char* prefix, int32_t serial, char (&name)[BMP_NAME_SIZE]);
