// Writes a sample disc: EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN laid out exactly as
// the extractor reads them, holding the test cards of testcard.h.
#pragma once

#include <string>

// Writes the three archives into `folder` (which must exist). Throws
// std::runtime_error when a block does not fit its member or the sprite area,
// or when a file cannot be written.
void build_sample_disc(const std::string& folder);
