// How the PNG writer packs a picture at each level: libdeflate's level and the
// rules that choose the row filters, and the writer itself with any packing.
// Only png.cpp and the benchmark that compares packings (bench/png_sweep.cpp)
// include this file; the rest of the program builds PNG files through png.h.
#pragma once

#include <cstdint>
#include <span>

#include "output/picture.h"

struct libdeflate_compressor;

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

struct PngPacking {
    int deflate_level;  // libdeflate's, 0 (stored) to 12
    uint32_t rules;     // rule_bit of each rule tried; at least one
    // Of several rules: libdeflate's level that ranks them, the picture then
    // packed at deflate_level with the one that packed smallest there (the
    // first on a tie); 0: each packed at deflate_level, the smallest kept.
    int trial_level = 0;
};

// The packing at PNG level `level` (0 to 9).
PngPacking png_packing(int level);

// The rows of `picture` (at most 4096 bytes each) as the writer filters them
// with `rule`, each behind its filter byte, into `out`: height × (row bytes +
// 1) bytes. For png_sweep, which packs them with zlib too.
void filter_png_rows(const PictureView& picture, FilterRule rule, uint8_t* out);

// The PNG file of `picture` packed by `compressor` (allocated at some
// libdeflate level) with each rule of `rules`, its rows filtered and packed
// in `work`, which must hold the rows and libdeflate's bound for them. With a
// `trial` compressor and several rules, the rules are ranked by what `trial`
// packs and only the first of them is packed by `compressor`.
PictureFile build_png_packed(const PictureView& picture, std::span<uint8_t> file, libdeflate_compressor* compressor,
                             uint32_t rules, std::span<uint8_t> work, libdeflate_compressor* trial = nullptr);
