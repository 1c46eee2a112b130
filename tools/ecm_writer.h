// ECM files written to the format for the tests (no ECM tool is packaged for
// Debian): the image's data frames whose sync, EDC and parity follow from
// their other bytes are kept as those bytes only, found as ECM tools find them
// (at any byte, not only at a frame's start: a MODE2 image's frames are
// found after their 16 bytes of sync and header, which stay raw); the rest raw.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> ecm_encode(const std::vector<uint8_t>& image);
