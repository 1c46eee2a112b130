// The code paths of the block decoder. lzss_decode takes the fastest that the
// processor has; the tests and the fuzz target run each of them.
#pragma once

#include <cstdint>
#include <span>

enum class LzssPath {
    portable,  // plain C++, for every processor
    ssse3,     // x86 with SSSE3: byte shuffles
    avx2,      // x86 with AVX2: the same with 32-byte moves
};

inline constexpr LzssPath LZSS_PATHS[] = {LzssPath::portable, LzssPath::ssse3, LzssPath::avx2};

const char* lzss_path_name(LzssPath path);

// Whether this build has the path and this processor can run it.
bool lzss_path_available(LzssPath path);

// The path that lzss_decode takes on this processor: the last available one
// of LZSS_PATHS.
LzssPath lzss_best_path();

// lzss_decode on the given path, with the same contract and results. A path
// that is not available decodes on the portable one.
int32_t lzss_decode_on(LzssPath path, std::span<const uint8_t> delivered, int32_t offset, std::span<uint8_t> output);
