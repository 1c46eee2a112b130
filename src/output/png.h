// PNG picture writer: a palette PNG built whole in a caller's buffer, its
// chunks written field by field and its rows packed by libdeflate, with a
// compressor that the run allocates once per thread beside its buffers and a
// work area of the caller's for the filtered rows, so that nothing is
// allocated per picture. Bit depth 8 for 256 colours, 4 for 16 (the picture's
// rows are already packed that way), the palette entries the very colours of
// the BMP file (colour_of), rows top row first, each with a filter byte. Only
// IHDR, PLTE, one IDAT and IEND are written: no gamma, time or text chunk, so
// the same picture always gives the same bytes. What each level does is
// png_packing's (png_packing.h).
#pragma once

#include <cstdint>
#include <span>

#include "output/picture.h"

struct libdeflate_compressor;

// Bytes of work area that build_png needs: the rows of the largest picture,
// each behind its filter byte, and room for the most that libdeflate may
// make of them (it wants room to spare, so it packs there and the file gets
// a copy: a file buffer that the file fits exactly is enough).
inline constexpr int32_t PNG_WORK_SIZE = 144 * 1024;

// The deflate compressor of one thread at one PNG level (0 to 9). Empty until
// allocated; a BMP run never allocates one.
class PngCompressor {
public:
    PngCompressor() = default;
    ~PngCompressor();
    PngCompressor(PngCompressor&& other) noexcept;
    PngCompressor& operator=(PngCompressor&& other) noexcept;
    PngCompressor(const PngCompressor&) = delete;
    PngCompressor& operator=(const PngCompressor&) = delete;

    // False when the memory is refused.
    bool allocate(int level);
    int level() const { return level_; }
    libdeflate_compressor* get() const { return compressor_; }
    // The compressor that ranks a level's filter rules, where it has several.
    libdeflate_compressor* trial() const { return trial_; }

private:
    libdeflate_compressor* compressor_ = nullptr;
    libdeflate_compressor* trial_ = nullptr;
    int level_ = 0;
};

// Builds the whole PNG file of `picture` at the start of `file` at the level
// of `compressor` (allocated), its rows filtered and packed in `work`
// (PNG_WORK_SIZE bytes), and returns those bytes. A program built without libdeflate has no
// PNG files: encoder_failed.
PictureFile build_png(const PictureView& picture, std::span<uint8_t> file, const PngCompressor& compressor,
                      std::span<uint8_t> work);
