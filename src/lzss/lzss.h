// LZSS block decoder: the lzss/ folder owns the decoding of one block over the
// caller's input and output spans, on the fastest path the processor has
// (lzss_paths.h). It includes only the standard library.
//
// A compressed block is a 32-bit little-endian decoded length L (signed), then
// groups of one flag byte and up to eight tokens. Flag bits are taken least
// significant first: 1 announces a literal byte, 0 a two-byte reference B0 B1
// to ring position B0 | (B1 & 0xF0) << 4 with count (B1 & 0x0F) + 3. The ring
// is a 4096-byte window, all zero at the start of every block, written from
// position 4078 on. Decoding stops with the token during which the output
// reaches or passes L; a final reference is copied whole (up to 17 bytes past L).
//
// Contract: lzss_decode reads only `delivered` and the LZSS_WINDOW_SIZE bytes in
// front of `output`, and writes only `output`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The decoder keeps no ring of its own: ring positions that a block has not
// written yet are read from this many zero bytes in front of the output span.
// Every caller's output span must have them, and they must stay zero.
inline constexpr int32_t LZSS_WINDOW_SIZE = 4096;

// The errors of lzss_decode; every other result is a returned offset.
inline constexpr int32_t LZSS_TRUNCATED = -1;  // the block needs bytes past the delivered ones
inline constexpr int32_t LZSS_OVERFLOW = -2;   // the block's output would pass the end of the output span

// The decoded length L of the block at delivered[offset], or nothing when
// fewer than its four bytes were delivered.
std::optional<int32_t> lzss_decoded_length(std::span<const uint8_t> delivered, int32_t offset);

// Expands the block that starts at delivered[offset] into output from index 0.
// Returns the offset in `delivered` just past the block's last token, or
// LZSS_TRUNCATED or LZSS_OVERFLOW. Bytes of output past the block's own keep
// their content; after a failure output may hold part of the block. It runs on
// the fastest of the decoder's paths that the processor has (lzss_paths.h);
// every path gives the same results.
int32_t lzss_decode(std::span<const uint8_t> delivered, int32_t offset, std::span<uint8_t> output);
