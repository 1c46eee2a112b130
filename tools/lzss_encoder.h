// LZSS compressor for building sample discs. It lives with the test tools only:
// the program itself never compresses anything.
#pragma once

#include <cstdint>
#include <vector>

// Compresses `data` into one block: the 32-bit little-endian length, then flag
// bytes and tokens. Greedy longest match over a 4096-byte window that starts
// all zero and is written from position 4078 on, as the decoder expects.
std::vector<uint8_t> lzss_encode(const std::vector<uint8_t>& data);
