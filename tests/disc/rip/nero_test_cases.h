// Helpers that the tests beside this header share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "disc/rip/nero.h"
#include "nero_image.h"
#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace nero_test_cases {

// An image of `data_bytes` zero bytes then the chain of `tracks`.
inline std::string image_bytes(uint64_t data_bytes, const std::vector<NeroChainTrack>& tracks, const NeroChainOptions& options) {
    const std::vector<uint8_t> chain = nero_chain(tracks, options, data_bytes);
    std::string bytes(static_cast<size_t>(data_bytes), '\0');
    bytes.append(chain.begin(), chain.end());
    return bytes;
}

inline NeroChainTrack data_track(uint32_t frame_size, uint32_t frames, uint64_t start = 0) {
    return {nero_data_mode(frame_size), frame_size, start, frames, 0};
}

// A version 2 image of 2048 zero bytes whose chain is `chunks` and END!.
inline std::string chain_of(const std::string& chunks) {
    std::string bytes(2048, '\0');
    bytes += chunks;
    bytes += std::string("END!\0\0\0\0", 8);
    bytes += std::string("NER5\0\0\0\0\0\0\x08\0", 12);
    return bytes;
}

inline void put_be32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

}  // namespace
