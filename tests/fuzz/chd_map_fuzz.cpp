// Fuzz target: the CHD map decoder over arbitrary bytes. A map that decodes
// must describe every hunk with a type the reader handles (a compressed map
// has no hunks never written), and every self reference must name an earlier
// hunk that holds data itself.
//
// Input: the hunk count (2 bytes, little-endian), then the map: its 16-byte
// header and the coded bits, in a heap block of exactly that size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disc/chd/chd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t hunk_count = data[0] | data[1] << 8;
    const std::vector<uint8_t> map(data + 2, data + size);  // exactly the bytes given
    std::vector<ChdMapEntry> entries;
    if (!chd_decode_map(map, hunk_count, 19584, entries)) return 0;
    if (entries.size() != hunk_count) std::abort();
    for (uint32_t hunk = 0; hunk < hunk_count; ++hunk) {
        const ChdMapEntry& entry = entries[hunk];
        if (entry.type > ChdHunkType::parent || entry.type == ChdHunkType::zero) std::abort();
        if (entry.type == ChdHunkType::self_reference &&
            (entry.offset >= hunk || entries[entry.offset].type == ChdHunkType::self_reference))
            std::abort();
        if (entry.type == ChdHunkType::uncompressed && entry.length != 19584) std::abort();
    }
    return 0;
}
