// Error detection and correction bytes of a MODE1 raw CD frame (ECMA-130,
// annex A and B): the EDC over bytes 0 to 2063 and the P and Q parity over the
// header and everything after it.
#pragma once

#include <cstdint>

inline constexpr uint32_t CD_FRAME_BYTES = 2352;

// Writes the P and Q parity (bytes 2076 to 2351) of `frame` from its bytes 12
// to 2075, as they stand: a MODE2 frame is treated like a MODE1 frame, header
// included, as CHD readers and writers do.
void cd_write_parity(uint8_t* frame);

// Writes the EDC (bytes 2064 to 2067, least significant byte first), zeroes the
// eight reserved bytes and writes the parity: a complete MODE1 frame from its
// sync, header and 2048 user bytes.
void cd_write_mode1_edc_ecc(uint8_t* frame);
