// The sample disc and what the tests make from it, each made once per ctest
// run (shared_fixture.h) and only to be read: a test that changes one works on
// a copy in a folder of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "rip_sets.h"
#include "testcard.h"

// The archives that a run reads, in its order, for open_disc.
inline constexpr const char* RUN_ARCHIVES[] = {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"};

// The folder of the three archives (sample_disc.h).
std::filesystem::path sample_disc(CardStyle style = CardStyle::realistic);

// The folder of the files that a run of `program` writes for the realistic
// sample disc as a folder, which every other form of the disc must give.
// Checked against the disc's test cards when made (test_cards.h): a run that
// does not give them throws.
std::filesystem::path sample_pictures(const std::string& program);

// The plain ISO 9660 image of the realistic disc, made by xorriso. Throws
// std::runtime_error when xorriso is missing.
std::filesystem::path sample_iso();

// Every rip set of the sample ISO (rip_sets.h), all in one folder:
// write_rip_sets, then write_toc_sets. Throws like sample_iso.
struct SampleRips {
    std::filesystem::path folder;
    std::vector<RipSet> sets;      // write_rip_sets
    std::vector<RipSet> toc_sets;  // write_toc_sets
};
SampleRips sample_rips();

// The disc of two sessions of write_two_session_set. Throws std::runtime_error
// when genisoimage is missing.
std::vector<RipSet> sample_two_sessions();

// The CD-Extra disc of write_cd_extra_set. Throws like sample_two_sessions.
std::vector<RipSet> sample_cd_extra();

// The Nero images of the sample ISO (nero_image.h, write_nero_sets). Throws
// like sample_iso.
std::vector<RipSet> sample_nero_sets();
