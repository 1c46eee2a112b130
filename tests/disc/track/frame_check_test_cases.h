// Helpers that the tests beside this header share.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "disc/iso9660/iso9660.h"
#include "disc/track/cd_ecc.h"
#include "disc/track/data_track.h"
#include "raw_image.h"
#include "rip_sets.h"
#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"
#ifdef KADRIX_HAVE_CHD
#include "cd_set.h"
#endif

namespace fs = std::filesystem;

namespace frame_check_test_cases {

using Frame = std::array<uint8_t, RAW_FRAME>;

// The damage of the tables below, to a real frame (`next`: the frame of the
// sector after it, as a ripper may have copied it).
using Damage = std::function<void(uint8_t* frame, const uint8_t* next)>;

inline void zero_frame(uint8_t* frame, const uint8_t*) { std::memset(frame, 0, RAW_FRAME); }

inline void break_sync(uint8_t* frame, const uint8_t*) {
    for (uint32_t i = 1; i < 11; i += 3) frame[i] = 0x7E;
}

// Everything after a form 1 frame's data zero, as converters that write no
// EDC leave it (the MODE1 frame's 8 bytes after its EDC are zero already).
inline void drop_edc_mode1(uint8_t* frame, const uint8_t*) { std::memset(frame + 2064, 0, RAW_FRAME - 2064); }

inline void drop_edc_mode2(uint8_t* frame, const uint8_t*) { std::memset(frame + 2072, 0, RAW_FRAME - 2072); }

inline void flip_two_bytes(uint8_t* frame, const uint8_t*) { frame[116] ^= 0x35, frame[117] ^= 0x53; }

inline void flip_a_run(uint8_t* frame, const uint8_t*) {
    for (uint32_t at = 100; at < 1300; ++at) frame[at] ^= static_cast<uint8_t>(at | 1);
}

}  // namespace
