// The buffers of one run, allocated once before the first pass and released
// when the run ends: nothing is allocated per picture.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "extract/archive_format.h"
#include "lzss/lzss.h"

inline constexpr int32_t IN_BUF_SIZE = 262144;  // 128 sectors, more than the largest member
// Room for the largest picture file: the BMP file of a whole picture, 73,758
// bytes (a PNG file, even stored at level 0, is smaller).
inline constexpr int32_t PICTURE_FILE_SIZE = 80 * 1024;

struct FreeDeleter {
    void operator()(uint8_t* block) const { std::free(block); }
};
using HeapBlock = std::unique_ptr<uint8_t[], FreeDeleter>;

// Zeroed memory, so that no uninitialised byte can ever reach an output file;
// empty when the allocation is refused.
inline HeapBlock allocate_zeroed(size_t size) { return HeapBlock(static_cast<uint8_t*>(std::calloc(1, size))); }

// An output area for the decoder: IMAGE_BUF_SIZE bytes behind the zero lead
// that lzss_decode requires in front of its output.
struct ImageBuffer {
    HeapBlock block;
    bool allocate() {
        block = allocate_zeroed(LZSS_WINDOW_SIZE + IMAGE_BUF_SIZE);
        return block != nullptr;
    }
    uint8_t* data() const { return block.get() + LZSS_WINDOW_SIZE; }
    std::span<uint8_t> span() const { return {data(), static_cast<size_t>(IMAGE_BUF_SIZE)}; }
};

// Compressed archive bytes, and how many of them the last read delivered.
struct InputBuffer {
    HeapBlock block;
    int32_t delivered = 0;
    bool allocate(int32_t size = IN_BUF_SIZE) {
        block = allocate_zeroed(static_cast<size_t>(size));
        return block != nullptr;
    }
    uint8_t* data() const { return block.get(); }
    std::span<const uint8_t> bytes() const { return {block.get(), static_cast<size_t>(delivered)}; }
};
