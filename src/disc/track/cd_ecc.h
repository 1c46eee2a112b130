// Error detection and correction bytes of raw CD frames (ECMA-130, annex A
// and B; CD-ROM XA for MODE2): the EDC, a 32-bit CRC, and the P and Q
// Reed-Solomon parity over the header and everything after it.
#pragma once

#include <cstdint>

inline constexpr uint32_t CD_FRAME_BYTES = 2352;

// Writes the P and Q parity (bytes 2076 to 2351) of `frame` from its bytes 12
// to 2075. For a MODE2 frame (mode byte 15 is 2) the 4 header bytes count as
// zero, so that a form 1 sector's parity does not depend on its address; the
// header itself is left as it is.
void cd_write_parity(uint8_t* frame);

// Completes a raw data frame from its sync, header (mode byte included), the
// MODE2 subheader and user bytes, as a drive reads it from a disc:
// MODE1: EDC over bytes 0 to 2063, eight zero bytes, P and Q parity;
// MODE2 form 1: EDC over the subheader and user bytes (16 to 2071), parity;
// MODE2 form 2 (submode bit 5): EDC over 16 to 2347 at 2348, no parity.
void cd_write_edc_ecc(uint8_t* frame);
