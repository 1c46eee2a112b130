// Helpers that the tests beside this header share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "disc_layout.h"
#include "extract/archive_format.h"
#include "extract/workspace.h"
#include "lzss/lzss.h"
#include "lzss/lzss_encode.h"
#include "lzss/lzss_paths.h"
#include "support/bmp_reader.h"
#include "support/cannot_run.h"
#include "support/reference_lzss.h"
#include "support/sample_fixtures.h"
#include "lzss_encoder.h"
#include "testcard.h"

namespace lzss_test_cases {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t STALE = 0xEE;  // what image_buf holds before each case

// The parentheses choose the constructor that takes a count and a value; braces would select the
// initializer-list one instead. With n of 0 the result is empty.
inline Bytes repeat(uint8_t value, size_t n) { return Bytes(n, value); }

// Joins the parts in the order given, so concat({{1, 2}, {}, {3}}) gives {1, 2, 3}. Empty parts
// add nothing.
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace
