// How the PNG writer packs a picture at each level: the deflate library and
// its level, and the rules that choose the row filters. The writer itself
// takes any packing through PngCompressor::allocate(const PngPacking&).
// Only png.cpp and the benchmark that compares packings (bench/png_sweep.cpp)
// include this file; the rest of the program builds PNG files through png.h.
#pragma once

#include <cstdint>

// How the filter byte of each row is chosen.
enum class FilterRule : uint8_t {
    none,       // every row unfiltered
    sub,        // every row Sub
    up,         // every row Up
    paeth,      // every row Paeth
    least_nsu,  // per row None, Sub or Up, whichever has the least sum of absolute signed bytes
    least_all,  // the same among all five filters
};
inline constexpr int FILTER_RULE_COUNT = 6;

// A set of rules: the writer packs the picture with each and keeps the
// smallest file (the first rule of the set on a tie).
constexpr uint32_t rule_bit(FilterRule rule) { return 1u << static_cast<unsigned>(rule); }

// The library that packs the filtered rows into the zlib stream.
enum class Deflater : uint8_t {
    libdeflate,  // levels 0 (stored) to 12
    isal,        // ISA-L's igzip, levels 0 to 3
};

struct PngPacking {
    Deflater deflater;
    int deflate_level;  // the deflater's
    uint32_t rules;     // rule_bit of each rule tried; at least one
    // Of several rules: libdeflate's level that ranks them, the picture then
    // packed at deflate_level with the one that packed smallest there (the
    // first on a tie); 0: each packed at deflate_level, the smallest kept.
    // Only with libdeflate as the deflater.
    int trial_level = 0;
};

// The packing at PNG level `level` (0 to 9).
PngPacking png_packing(int level);

