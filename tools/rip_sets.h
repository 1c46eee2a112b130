// The sample disc as rips in every layout that the program reads without
// libcdio, framed by the project's own code (raw_image.h): cue sheets with one
// file per track or one file for all, CloneCD, Alcohol at 2352 and 2448 bytes
// a frame, and lone raw images of every frame size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raw_image.h"

// One rip: the file to give the reader, and the data track it must find.
struct RipSet {
    std::string name;   // "cue-multi-mode1", "alcohol-2448", "raw-2336", ...
    std::string entry;  // path of the sheet, descriptor or lone image
    uint32_t frame_size = 0;
    uint32_t user_offset = 0;
};

// Audio frames after each audio track's 150-frame pregap.
constexpr uint32_t SAMPLE_AUDIO_FRAMES = 300;

// Frames of the mixed-mode sets: the data track, then two audio tracks with
// their pregaps.
constexpr uint32_t mixed_mode_frames(uint32_t data_frames) { return data_frames + 2 * (150 + SAMPLE_AUDIO_FRAMES); }

// The .mds of an Alcohol set of that disc: header, one session, the TOC points
// A0 to A2 and the three tracks, their extra blocks (pregap, length), one
// footer shared by all tracks, and the data file's name ("*.mdf" for the
// descriptor's own stem). The .mdf holds every frame from address 0.
std::vector<uint8_t> alcohol_descriptor(uint32_t data_frames, RawMode mode, uint32_t frame_size,
                                        const std::string& file_name);

// Writes every set built from the ISO image `iso` into `folder` (created if
// needed), each in a folder of its own name (the raw images share "raw").
// The mixed-mode sets hold the data track, then two audio tracks of noise, each
// after a pregap of silence. Throws std::runtime_error when a file cannot be
// read or written.
std::vector<RipSet> write_rip_sets(const std::string& iso, const std::string& folder);
