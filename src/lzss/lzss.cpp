#include "lzss.h"

#include <cstring>


// The ring is never kept as an array of its own. Output byte k is written at ring
// position (4078 + k) mod 4096, so ring position p, seen from output index k,
// holds output byte k - d with d = (4078 + k - p) mod 4096 (d = 0 meaning 4096).
// Where k - d is negative the block has not written p yet and the ring holds its
// initial zero: the LZSS_WINDOW_SIZE zero bytes in front of the output supply
// exactly that. A reference is therefore a copy from earlier in the output itself.

static constexpr int32_t FIRST_WRITE_POSITION = 4078;
static constexpr int32_t MIN_COUNT = 3;
static constexpr int32_t WINDOW_SIZE = LZSS_WINDOW_SIZE;

uint32_t get_dword(const uint8_t* buf, int32_t offset) {
    return static_cast<uint32_t>(buf[offset]) | static_cast<uint32_t>(buf[offset + 1]) << 8 |
           static_cast<uint32_t>(buf[offset + 2]) << 16 | static_cast<uint32_t>(buf[offset + 3]) << 24;
}

// A group of eight tokens writes at most 8 * 18 bytes; a wide copy writes up to
// 32 bytes from where its reference starts. Groups that have this much room
// before the decoded length (and so inside the output) and whose tokens lie
// wholly within the delivered bytes are decoded without per-token tests: the
// bytes that a wide copy writes past its reference are overwritten by later
// tokens of the same block.
static constexpr int32_t GROUP_OUTPUT_ROOM = 8 * 18 + 32;
static constexpr int32_t GROUP_INPUT_ROOM = 8 * 2;

static inline int32_t reference_distance(int32_t ring_position, int32_t count) {
    const int32_t distance = (FIRST_WRITE_POSITION + count - ring_position) & (WINDOW_SIZE - 1);
    return distance == 0 ? WINDOW_SIZE : distance;
}

// Copies a reference of `n` bytes that starts `distance` bytes back from out,
// writing exactly those n bytes.
static inline void copy_reference(uint8_t* out, int32_t distance, int32_t n) {
    const uint8_t* source = out - distance;
    if (distance >= n) {
        std::memcpy(out, source, static_cast<size_t>(n));
    } else if (distance == 1) {
        std::memset(out, *source, static_cast<size_t>(n));
    } else {
        // Overlapping: later bytes repeat what this copy has just written.
        for (int32_t i = 0; i < n; ++i) out[i] = source[i];
    }
}

// Copies a reference of `n` bytes, possibly writing up to 32 bytes.
static inline void copy_reference_wide(uint8_t* out, int32_t distance, int32_t n) {
    if (distance >= 16) {
        // Two 16-byte moves; the second reads only bytes before its destination.
        std::memcpy(out, out - distance, 16);
        std::memcpy(out + 16, out - distance + 16, 16);
    } else {
        copy_reference(out, distance, n);
    }
}

static inline void decode_reference_wide(const uint8_t* in, int32_t& pos, uint8_t* out, int32_t& count) {
    const int32_t b0 = in[pos];
    const int32_t b1 = in[pos + 1];
    pos += 2;
    const int32_t n = (b1 & 0x0F) + MIN_COUNT;
    copy_reference_wide(out + count, reference_distance(b0 | (b1 & 0xF0) << 4, count), n);
    count += n;
}

// Decodes the eight tokens of one group that has room enough (see above).
static inline void decode_group(uint32_t flag_byte, const uint8_t* in, int32_t& pos, uint8_t* out, int32_t& count) {
    if (flag_byte == 0xFF) {  // eight literals
        std::memcpy(out + count, in + pos, 8);
        pos += 8;
        count += 8;
        return;
    }
    if (flag_byte == 0) {  // eight references
        for (int token = 0; token < 8; ++token) decode_reference_wide(in, pos, out, count);
        return;
    }
    for (int bit = 0; bit < 8; ++bit, flag_byte >>= 1) {
        if (flag_byte & 1) {
            out[count++] = in[pos++];
        } else {
            decode_reference_wide(in, pos, out, count);
        }
    }
}

int32_t lzss_decode(std::span<const uint8_t> delivered, int32_t offset, std::span<uint8_t> output) {
    const auto limit = static_cast<int32_t>(delivered.size());
    const auto output_size = static_cast<int32_t>(output.size());
    if (offset < 0 || offset > limit - 4) return LZSS_TRUNCATED;
    const int32_t length = static_cast<int32_t>(get_dword(delivered.data(), offset));
    // Every one of the L bytes is written, so a larger L cannot fit.
    if (length > output_size) return LZSS_OVERFLOW;

    const uint8_t* const in = delivered.data();
    uint8_t* const out = output.data();
    int32_t pos = offset + 4;
    int32_t count = 0;
    uint32_t flags = 0;  // flag byte below, one marker bit per unused flag bit above

    while (count < length) {
        if ((flags & 0xFF00) == 0) {
            if (pos >= limit) return LZSS_TRUNCATED;
            const uint32_t flag_byte = in[pos++];
            if (length - count >= GROUP_OUTPUT_ROOM && limit - pos >= GROUP_INPUT_ROOM) {
                decode_group(flag_byte, in, pos, out, count);
                continue;  // all eight flag bits used
            }
            flags = flag_byte | 0xFF00u;
        }
        // Near the end of the block or of the input: one token at a time.
        if (flags & 1) {
            if (pos >= limit) return LZSS_TRUNCATED;
            out[count++] = in[pos++];
        } else {
            if (limit - pos < 2) return LZSS_TRUNCATED;
            const int32_t b0 = in[pos];
            const int32_t b1 = in[pos + 1];
            pos += 2;
            const int32_t n = (b1 & 0x0F) + MIN_COUNT;
            if (n > output_size - count) return LZSS_OVERFLOW;
            copy_reference(out + count, reference_distance(b0 | (b1 & 0xF0) << 4, count), n);
            count += n;
        }
        flags >>= 1;
    }
    return pos;
}
