// LZSS block decoder.
//
// A compressed block is a 32-bit little-endian decoded length L (signed), then
// groups of one flag byte and up to eight tokens. Flag bits are taken least
// significant first: 1 announces a literal byte, 0 a two-byte reference B0 B1
// to ring position B0 | (B1 & 0xF0) << 4 with count (B1 & 0x0F) + 3. The ring
// is a 4096-byte window, all zero at the start of every block, written from
// position 4078 on. Decoding stops with the token during which the output
// reaches or passes L; a final reference is copied whole (up to 17 bytes past L).
//
// Contract: lzss_decode never reads in_buf at or past min(in_len, IN_BUF_SIZE)
// and never writes image_buf outside [0, IMAGE_BUF_SIZE).
#pragma once

#include <cstdint>

// Negative results of lzss_decode; every other result is a returned offset.
inline constexpr int32_t LZSS_TRUNCATED = -1;  // the block needs bytes that in_buf was not given
inline constexpr int32_t LZSS_OVERFLOW = -2;   // the block's output would pass the end of image_buf

// The 32-bit value of buf[offset..offset+3], least significant byte first.
uint32_t get_dword(const uint8_t* buf, int32_t offset);

// Expands the block that starts at in_buf[offset] into image_buf from index 0.
// Returns the offset just past the block's last token, or LZSS_TRUNCATED or
// LZSS_OVERFLOW. Bytes of image_buf past the block's output keep their content;
// after a failure image_buf may hold part of the block.
int32_t lzss_decode(int32_t offset);
