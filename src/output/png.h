// PNG picture writer: a palette PNG built whole in a caller's buffer through
// libpng. Bit depth 8 for 256 colours, 4 for 16 (the picture's rows are
// already packed that way), the palette entries the very colours of the BMP
// file, rows top row first with no filter. Only IHDR, PLTE, IDAT and IEND are
// written: no gamma, time or text chunk, so the same picture always gives the
// same bytes.
#pragma once

#include <cstdint>
#include <span>

#include "output/bmp.h"

// The zlib level used when none is asked for: chosen by scripts/bench-png on
// the sample disc, the smallest files within the time that a run may take.
inline constexpr int PNG_LEVEL_CHOSEN = 6;

// Builds the whole PNG file of `picture` at the start of `file` with zlib
// level `level` (0 to 9; any other value: PNG_LEVEL_CHOSEN); returns its size,
// or 0 when it does not fit `file` or libpng fails.
int32_t build_png(const PictureView& picture, int level, std::span<uint8_t> file);

// prefix + serial code + ".PNG" ("EVEGR_0A.PNG"); prefix at most 57 characters.
void png_name(const char* prefix, int32_t serial, char (&name)[BMP_NAME_SIZE]);
