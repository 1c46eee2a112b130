// Error detection and correction bytes of raw CD frames (ECMA-130, annex A
// and B; CD-ROM XA for MODE2): the EDC, a 32-bit CRC, and the P and Q
// Reed-Solomon parity over the header and everything after it. Writes them
// (the tools frame discs with them; the CHD reader restores stripped frames),
// checks them, and corrects a frame from its parity as a drive does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc/track/cd_frame.h"

inline constexpr uint32_t CD_FRAME_BYTES = 2352;

// The EDC of `size` bytes: the CRC of polynomial
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), bytes least significant bit
// first, from 0, nothing inverted. Given the EDC of the bytes before them as
// `before`, the EDC of all (as an ECM file keeps one of everything it unpacks to).
uint32_t cd_edc(const uint8_t* bytes, size_t size, uint32_t before = 0);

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

// What checking a raw frame found.
enum class FrameCheck {
    intact,     // its EDC matches
    corrected,  // its EDC matches after correcting it from its P and Q parity
    unchecked,  // a MODE2 form 2 frame whose EDC field is zero: it carries none
    no_edc,     // a form 1 frame whose EDC field and P and Q parity are all zero: written without them
    damaged,    // its EDC fails, and its parity cannot set it right
};

// Whether the EDC of the 2352-byte `frame` of a track of `mode` matches: over
// bytes 0 to 2063 in MODE1, over the subheader and user bytes in MODE2 form 1.
bool cd_form1_edc_matches(const uint8_t* frame, DataMode mode);

// Corrects the 2352-byte `frame` of a track of `mode` in place from its P and
// Q parity, as a drive does: one wrong byte per P column and per Q diagonal,
// P and Q passes in turn until its EDC matches or a pass corrects nothing (the
// MODE1 sync, outside the parity, is put back first). True when its EDC then
// matches. A frame that stays damaged may have been changed.
bool cd_correct_frame(uint8_t* frame, DataMode mode);

// Checks the 2352-byte `frame` of a track of `mode` as a drive does and
// corrects it in place when it can. The track's mode decides the layout, not
// the frame's mode byte, which damage may have changed. A MODE2 frame is taken
// as form 2 when either copy of its submode says so and its form 1 EDC fails.
// A frame whose EDC fails over an EDC field and parity that are all zero is
// left as it is (no_edc): no check was ever written for it, so none can tell
// whether it is whole. An all-zero frame has a matching EDC (that of zeros is
// zero): only its sync tells it from a frame (see data_track.h).
FrameCheck cd_check_frame(uint8_t* frame, DataMode mode);
