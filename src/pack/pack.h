// Putting edited pictures back: the disc's three archives read whole, the
// given pictures read against what the disc shows, the members that changed
// encoded again within their room, the new archives decoded as kadrix decodes
// them and every one of the 867 pictures compared with what was asked; only
// then are the archives written.
//
// The room: a picture member is read as exactly the sectors of the program's
// table, so its block may not grow past them (the bytes after it stay as they
// were); SD.BIN's blocks are found by their own lengths, each on the sector
// boundary after the one before, within the 102,400 bytes that the run reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disc/disc_settings.h"

struct PackOptions {
    std::string disc;           // the original disc, as kadrix takes it
    std::string pictures;       // the folder of edited pictures
    std::string output_folder;  // where the archives go; empty: the current folder
    std::string image;          // instead: the patched copy of the disc image to write; empty: none
    bool check = false;         // only tell each given picture's bytes against its room
    bool nearest = false;       // take the nearest stored colour for one the palette lacks
    int jobs = 1;               // members encoded at a time
    DiscSettings disc_settings{1};
};

// Why nothing was written: the one line for standard error.
struct PackFailure {
    std::string line;
};
using PackResult = std::optional<PackFailure>;

// What the run says on its way: a notice for standard error, a line for standard output.
struct PackReport {
    void (*notice)(const std::string& line);
    void (*line)(const std::string& line);
};

PackResult pack_disc(const PackOptions& options, const PackReport& report);
