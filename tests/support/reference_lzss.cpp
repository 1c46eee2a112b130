/*
 * Expands one LZSS block: a 4-byte little-endian output length, then flag bytes that each steer up
 * to eight items, lowest bit first. A set bit copies a literal; a clear bit copies a run from a
 * ring of recent output. The result is the input position after the block, -1 for a bad offset or
 * exhausted input, or -2 when the output would not fit.
 */
#include "reference_lzss.h"

int32_t reference_decode(const uint8_t* in, int32_t in_size, int32_t offset, uint8_t* out, int32_t out_size) {
    if (offset < 0 || offset > in_size - 4) return -1;
    const auto length = static_cast<int32_t>(static_cast<uint32_t>(in[offset]) | static_cast<uint32_t>(in[offset + 1]) << 8 |
                                             static_cast<uint32_t>(in[offset + 2]) << 16 |
                                             static_cast<uint32_t>(in[offset + 3]) << 24);
    if (length > out_size) return -2;
    uint8_t ring[4096] = {};
    int32_t write = 4078;
    int32_t pos = offset + 4;
    int32_t count = 0;
    uint32_t flags = 0;
    while (count < length) {
        if ((flags & 0xFF00) == 0) {
            if (pos >= in_size) return -1;
            // The high byte counts items: after eight shifts no bit of it is left above bit 7,
            // which triggers the next load.
            flags = in[pos++] | 0xFF00u;
        }
        if (flags & 1) {
            if (pos >= in_size) return -1;
            const uint8_t c = in[pos++];
            ring[write] = c;
            out[count++] = c;
            write = (write + 1) & 4095;
        } else {
            if (in_size - pos < 2) return -1;
            const int32_t b0 = in[pos];
            const int32_t b1 = in[pos + 1];
            pos += 2;
            // Bytes 0xEE and 0xF0 give position 0xFEE and a run of 3.
            int32_t position = b0 | (b1 & 0xF0) << 4;
            const int32_t n = (b1 & 0x0F) + 3;
            if (n > out_size - count) return -2;
            for (int32_t i = 0; i < n; ++i) {
                // Copying one byte at a time lets a run repeat bytes it has just written.
                const uint8_t c = ring[position];
                ring[write] = c;
                out[count++] = c;
                position = (position + 1) & 4095;
                write = (write + 1) & 4095;
            }
        }
        flags >>= 1;
    }
    return pos;
}
