#include "lzss.h"

#include <cstring>

#include "../program_state.h"

// The ring is never kept as an array of its own. Output byte k is written at ring
// position (4078 + k) mod 4096, so ring position p, seen from output index k,
// holds output byte k - d with d = (4078 + k - p) mod 4096 (d = 0 meaning 4096).
// Where k - d is negative the block has not written p yet and the ring holds its
// initial zero: the WINDOW_SIZE zero bytes in front of image_buf supply exactly
// that. A reference is therefore a copy from earlier in image_buf itself.

static constexpr int32_t FIRST_WRITE_POSITION = 4078;
static constexpr int32_t MIN_COUNT = 3;

uint32_t get_dword(const uint8_t* buf, int32_t offset) {
    return static_cast<uint32_t>(buf[offset]) | static_cast<uint32_t>(buf[offset + 1]) << 8 |
           static_cast<uint32_t>(buf[offset + 2]) << 16 | static_cast<uint32_t>(buf[offset + 3]) << 24;
}

// Copies a reference of `count` bytes that starts `distance` bytes back from out.
static inline void copy_reference(uint8_t* out, int32_t distance, int32_t count) {
    const uint8_t* source = out - distance;
    if (distance >= count) {
        std::memcpy(out, source, static_cast<size_t>(count));
    } else if (distance == 1) {
        std::memset(out, *source, static_cast<size_t>(count));
    } else {
        // Overlapping: later bytes repeat what this copy has just written.
        for (int32_t i = 0; i < count; ++i) out[i] = source[i];
    }
}

int32_t lzss_decode(int32_t offset) {
    const int32_t limit = in_len < IN_BUF_SIZE ? in_len : IN_BUF_SIZE;
    if (offset < 0 || offset > limit - 4) return LZSS_TRUNCATED;
    const int32_t length = static_cast<int32_t>(get_dword(in_buf, offset));
    // Every one of the L bytes is written, so a larger L cannot fit.
    if (length > IMAGE_BUF_SIZE) return LZSS_OVERFLOW;

    const uint8_t* const in = in_buf;
    uint8_t* const out = image_buf;
    int32_t pos = offset + 4;
    int32_t count = 0;
    uint32_t flags = 0;  // flag byte below, one marker bit per unused flag bit above

    while (count < length) {
        if ((flags & 0xFF00) == 0) {
            if (pos >= limit) return LZSS_TRUNCATED;
            flags = in[pos++] | 0xFF00u;
            // Eight literals in a row, all of them needed: one copy.
            if (flags == 0xFFFFu && length - count >= 8 && limit - pos >= 8) {
                std::memcpy(out + count, in + pos, 8);
                count += 8;
                pos += 8;
                flags = 0;
                continue;
            }
        }
        if (flags & 1) {
            if (pos >= limit) return LZSS_TRUNCATED;
            out[count++] = in[pos++];
        } else {
            if (limit - pos < 2) return LZSS_TRUNCATED;
            const int32_t b0 = in[pos];
            const int32_t b1 = in[pos + 1];
            pos += 2;
            const int32_t ring_position = b0 | (b1 & 0xF0) << 4;
            const int32_t n = (b1 & 0x0F) + MIN_COUNT;
            if (n > IMAGE_BUF_SIZE - count) return LZSS_OVERFLOW;
            int32_t distance = (FIRST_WRITE_POSITION + count - ring_position) & (WINDOW_SIZE - 1);
            if (distance == 0) distance = WINDOW_SIZE;
            copy_reference(out + count, distance, n);
            count += n;
        }
        flags >>= 1;
    }
    return pos;
}
