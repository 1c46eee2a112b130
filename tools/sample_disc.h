// Writes a sample disc: EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN laid out exactly as
// the extractor reads them, holding the test cards of testcard.h.
#pragma once

#include <string>

// Writes the three archives into `folder` (which must exist). Throws
// std::runtime_error when a block does not fit its member or the sprite area,
// or when a file cannot be written.
void build_sample_disc(const std::string& folder);

// Writes an ISO 9660 image of the archives in `folder` with xorriso. With
// `rock_ridge_joliet` the image also carries Rock Ridge and Joliet names, in
// lower case (evegraph.bin), beside the plain ones (EVEGRAPH.BIN;1). Throws
// std::runtime_error when xorriso is missing or fails.
void build_iso(const std::string& folder, const std::string& iso, bool rock_ridge_joliet);
