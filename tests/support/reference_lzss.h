// A plain LZSS block decoder that follows the format literally: a real
// 4096-byte ring, every byte stored into the ring and the output one at a time.
// Tests, the benchmark and the fuzz targets hold the program's decoder to it.
#pragma once

#include <cstdint>

// Decodes the block at in[offset] into out. Reads only in[0, in_size) and writes
// only out[0, out_size). Returns the offset past the block's last token, -1 when
// the block needs bytes at or past in_size, -2 when its output would pass out_size.
int32_t reference_decode(const uint8_t* in, int32_t in_size, int32_t offset, uint8_t* out, int32_t out_size);
