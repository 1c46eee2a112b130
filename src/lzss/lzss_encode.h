// LZSS block encoder: the blocks that lzss.h decodes, made by the optimal
// parse. It serves kadrix-pack and the test tools; kadrix itself only expands
// and never links it (its own library, kadrix_lzss_encode).
//
// A literal costs 9 bits (its byte and its flag bit), a reference 17 (two
// bytes and a flag bit) whatever its count, so the block of fewest bits is
// found by a shortest path over the output positions: from each position,
// a literal or a reference of every count from 3 up to the longest match that
// the whole 4096-byte window holds there. The window starts all zero and is
// written from ring position 4078 on, as the decoder assumes; a reference may
// read its zeros. No reference runs past the end of the data, so the block
// writes exactly its decoded length. It includes only the standard library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The block of `data`: its 32-bit little-endian length, then the optimal parse.
std::vector<uint8_t> lzss_encode_block(std::span<const uint8_t> data);

// The block of `data` that keeps the tokens of `old_block` (a block whose
// decoded bytes agree with `data` before index `first_changed`) as long as
// they end at or before `first_changed`, then goes on with the optimal parse
// of the rest. A kept token is written as the old block wrote it, so the
// blocks share their bytes up to the first token that decodes a changed byte.
std::vector<uint8_t> lzss_encode_block_from(std::span<const uint8_t> data, std::span<const uint8_t> old_block,
                                            int32_t first_changed);
