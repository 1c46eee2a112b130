// The sample disc as rips in every layout that the program reads without
// libcdio, framed by the project's own code (raw_image.h): cue sheets with one
// file per track or one file for all, CloneCD, Alcohol at 2352 and 2448 bytes
// a frame, and lone raw images of every frame size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One rip: the file to give the reader, and the data track it must find.
struct RipSet {
    std::string name;   // "cue-multi-mode1", "alcohol-2448", "raw-2336", ...
    std::string entry;  // path of the sheet, descriptor or lone image
    uint32_t frame_size = 0;
    uint32_t user_offset = 0;
};

// Audio frames after each audio track's 150-frame pregap.
constexpr uint32_t SAMPLE_AUDIO_FRAMES = 300;

// Writes every set built from the ISO image `iso` into `folder` (created if
// needed), each in a folder of its own name (the raw images share "raw").
// The mixed-mode sets hold the data track, then two audio tracks of noise, each
// after a pregap of silence. Throws std::runtime_error when a file cannot be
// read or written.
std::vector<RipSet> write_rip_sets(const std::string& iso, const std::string& folder);
