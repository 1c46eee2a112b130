// Facts of the CHD v5 container shared by its parts: the unit a CD hunk is made
// of, the header's fields that tell one CHD from another, and the big-endian
// fields that every structure of the file uses.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t CHD_FRAME_BYTES = 2448;      // one unit: a frame and its subcode
inline constexpr uint32_t CHD_SECTOR_BYTES = 2352;     // the frame without its subcode
inline constexpr uint32_t CHD_SUBCODE_BYTES = 96;
inline constexpr uint32_t CHD_MAX_FRAMES = 1'000'000;  // about 220 minutes: more is no CD
inline constexpr uint32_t CHD_MAX_HUNK_BYTES = 1 << 20;  // chdman's limit: 428 frames a hunk

inline constexpr uint32_t CHD_HEADER_BYTES = 124;
inline constexpr uint32_t CHD_SHA1_AT = 84;         // of the header: the CHD's own SHA-1 (its data and metadata)
inline constexpr uint32_t CHD_PARENT_SHA1_AT = 104; // of the header: the parent's own SHA-1, zeros for none
inline constexpr uint32_t CHD_SHA1_BYTES = 20;
inline constexpr size_t CHD_MAX_PARENTS = 16;  // in a chain of parents: a longer one is refused

inline uint64_t chd_big_endian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

inline void chd_put_big_endian(uint8_t* bytes, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
}
