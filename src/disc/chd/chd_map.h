// The hunk map of a CHD v5 file: where each hunk's bytes are and how they are
// stored, and the CRC16 that guards the map and every hunk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// How the bytes of one hunk are found.
enum class ChdHunkType : uint8_t {
    codec0, codec1, codec2, codec3,  // compressed with the header's codec of that slot
    uncompressed,                    // hunk_bytes stored as they are at `offset`
    self_reference,                  // the same data as hunk `offset`, an earlier hunk
    zero,                            // never written (uncompressed CHD): all zero
    parent,                          // hunk_bytes of the parent CHD's data from its unit (frame) `offset` on
};

struct ChdMapEntry {
    uint64_t offset;  // in the file; for a self reference, the hunk that holds the data; for a parent's, the unit
    uint32_t length;  // stored bytes
    uint16_t crc16;   // of the decompressed hunk
    ChdHunkType type;
    bool has_crc;     // false for the hunks of an uncompressed CHD, which has none
};

// Decodes a compressed v5 map: its 16-byte header (compressed length, first
// hunk's offset, CRC16, bit widths) followed by at least that many bytes.
// Self references are resolved to the hunk that holds the data; a hunk of the
// parent CHD is told by the unit of the parent's data where it starts (any
// frame: chdman finds a child's hunks anywhere in its parent). False when the
// map does not decode, refers forward or to itself, or fails its CRC16.
bool chd_decode_map(std::span<const uint8_t> map, uint32_t hunk_count, uint32_t hunk_bytes,
                    std::vector<ChdMapEntry>& out);

// The CRC16 that CHD files use (CCITT polynomial 0x1021, initial value 0xFFFF).
uint16_t chd_crc16(std::span<const uint8_t> data);
