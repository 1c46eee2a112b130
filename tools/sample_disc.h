// Writes a sample disc: EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN laid out exactly as
// the extractor reads them, holding the test cards of testcard.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testcard.h"

// What one block of the disc holds and how much of its member it fills.
struct BlockFigures {
    int64_t bytes = 0;      // the block, length field included
    int64_t member = 0;     // its member; for a sprite block the sectors fitted to it
    int64_t decoded = 0;    // its decoded length
    int64_t literals = 0;
    int64_t references = 0;
    int64_t overlapping = 0;  // references that copy bytes they write themselves
};

// Writes the three archives into `folder` (which must exist) and returns the
// figures of every block: event pictures, fight pictures, then sprite blocks.
// Throws std::runtime_error when a block does not fit its member or the
// sprite area, when a realistic block does not end inside the last sector of
// its member (or of the sectors fitted to a sprite block), or when a file
// cannot be written.
std::vector<BlockFigures> build_sample_disc(const std::string& folder, CardStyle style = CardStyle::realistic);

// Counts the tokens of an encoded block.
BlockFigures block_figures(const std::vector<uint8_t>& block);

// Writes an ISO 9660 image of the archives in `folder` with xorriso. With
// `rock_ridge_joliet` the image also carries Rock Ridge and Joliet names, in
// lower case (evegraph.bin), beside the plain ones (EVEGRAPH.BIN;1). Throws
// std::runtime_error when xorriso is missing or fails.
void build_iso(const std::string& folder, const std::string& iso, bool rock_ridge_joliet);

// Runs a program found on PATH with its output silenced and waits for it;
// throws std::runtime_error unless it ends with status 0.
void run_tool(std::vector<std::string> args);
