// The sample disc as rips in every layout that the program reads without
// libcdio, framed by the project's own code (raw_image.h): cue sheets with one
// file per track or one file for all, CloneCD, Alcohol at 2352 and 2448 bytes
// a frame, cdrdao .toc sheets, lone raw images of every frame size, and a disc
// of two sessions.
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

// The sample disc as cdrdao read-cd writes it, data track and two audio
// tracks in one file, each in a folder of its own name in `folder`: with
// --read-raw (toc-raw-mode2: TRACK MODE2_RAW) and without (toc-cooked: TRACK
// MODE1, 2048 bytes a block, then the audio's raw frames). Throws
// std::runtime_error when a file cannot be read or written.
std::vector<RipSet> write_toc_sets(const std::string& iso, const std::string& folder);

// Frames between the end of a disc's first session and the INDEX 01 of the
// second session's first track: lead-out (6750), lead-in (4500), pregap (150).
constexpr uint32_t SESSION_GAP_FRAMES = 6750 + 4500;
uint32_t second_session_start(uint32_t first_session_sectors);

// A disc of two sessions made with genisoimage -C ... -M ...: the first holds
// the archives of the sample disc in `disc` but for an EVEGRAPH.BIN of other
// pictures (that of the flat sample disc in `flat_disc`); the second replaces it with the real one, its
// directory pointing at the first session's FGTGRAPH.BIN and SD.BIN. Framed as
// MODE2 form 1 frames in folder/two-sessions: a cue sheet with one file per
// track and REM SESSION lines, as Redump writes such a disc, and an Alcohol
// set of two session blocks whose .mdf holds both tracks one after the other.
// Throws std::runtime_error when genisoimage is missing or a file cannot be
// written.
std::vector<RipSet> write_two_session_set(const std::string& disc, const std::string& flat_disc, const std::string& folder);

// A CD-Extra disc in folder/cd-extra: an audio track in the first session, the
// sample disc in `disc` as genisoimage -C makes the data session of one (its
// addresses by disc address), framed as MODE2 form 1 frames. Two cue sheets
// over the same files: Game.cue with REM SESSION lines, as Redump writes it,
// and "Game (no sessions).cue" without them, as older tools write it.
// Throws std::runtime_error when genisoimage is missing or a file cannot be written.
std::vector<RipSet> write_cd_extra_set(const std::string& disc, const std::string& folder);

// Writes every set built from the ISO image `iso` into `folder` (created if
// needed), each in a folder of its own name (the raw images share "raw").
// The mixed-mode sets hold the data track, then two audio tracks of noise, each
// after a pregap of silence. Throws std::runtime_error when a file cannot be
// read or written.
std::vector<RipSet> write_rip_sets(const std::string& iso, const std::string& folder);
