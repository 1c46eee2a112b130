// Sheets and descriptors crafted from the sample disc's rips to cost a parser
// as much as their size allows: an Alcohol descriptor whose sessions all point
// at one block of track entries, one of more track entries than a CD holds, a
// .toc of one DATAFILE part per frame, a cue sheet of many FILE lines naming
// one file. Each is small beside the image it points at (its own files are
// links to the rip's), so the tests write them when they run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CraftedSet {
    std::string name;   // "alcohol-99-sessions", "toc-frame-parts", ...
    std::string entry;  // path of the descriptor or sheet
    bool readable;      // gives the disc's files; otherwise refused as beyond what a CD holds
};

// `mds`: the descriptor of an Alcohol rip of one session whose data file is
// "*.mdf"; `raw_mode1`: a lone image of the disc's data track in 2352-byte
// MODE1 frames. Writes every crafted set into `folder`, each in a folder of
// its own name, and returns them. Throws std::runtime_error when a file
// cannot be read or written.
std::vector<CraftedSet> write_crafted_sets(const std::string& mds, const std::string& raw_mode1,
                                           const std::string& folder);

// Alcohol descriptors made from `mds` (as above): `sessions` session entries
// that all point at one block of `entries` track entries, each a copy of the
// data track's entry (`entries` 0: the original block of TOC points and
// tracks, shared).
std::vector<uint8_t> alcohol_shared_block(const std::vector<uint8_t>& mds, uint32_t sessions, uint32_t entries);

// A cdrdao .toc of one MODE1_RAW track of `frames` frames, one DATAFILE part a
// frame, taken in turn from each of `files` (names of the same image).
std::string toc_of_frame_parts(const std::vector<std::string>& files, uint64_t frames);

// A cue sheet of `tracks` tracks, each after a FILE line naming `file`: the
// first MODE1/2352, the others AUDIO.
std::string cue_of_repeated_file(const std::string& file, uint32_t tracks);
