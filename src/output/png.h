// PNG picture writer: a palette PNG built whole in a caller's buffer through
// libpng, with libpng's and zlib's memory taken from a work area of the
// caller's too, so that nothing is allocated per picture. Bit depth 8 for 256
// colours, 4 for 16 (the picture's rows are already packed that way), the
// palette entries the very colours of the BMP file (colour_of), rows top row
// first, each with the Sub or the Up filter. Only IHDR, PLTE, IDAT and IEND are
// written: no gamma, time or text chunk, so the same picture always gives the
// same bytes. The packing at each level is png_packing's (png_packing.h).
#pragma once

#include <cstdint>
#include <span>

#include "output/picture.h"

// Bytes of work area that build_png needs at any level: libpng's state, its
// row buffers (the row, the one above and two filtered tries), its IDAT
// buffer and zlib's deflate state with the window and hash sizes of
// png_packing.
inline constexpr int32_t PNG_WORK_SIZE = 176 * 1024;

// Builds the whole PNG file of `picture` at the start of `file` at zlib level
// `level` (0 to 9, checked by the command line), with libpng's memory taken
// from `work` (PNG_WORK_SIZE bytes, 16-byte aligned), and returns those bytes.
// A program built without libpng has no PNG files: encoder_failed.
PictureFile build_png(const PictureView& picture, std::span<uint8_t> file, int level, std::span<uint8_t> work);
