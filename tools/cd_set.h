// CD images with several tracks, as disc rippers write them, and their CHD
// files made with chdman: for the CHD reader's tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raw_image.h"

enum class AudioKind { noise, tone };

// Writes an audio track file: `pregap` frames of silence, then `frames` frames
// of 16-bit little-endian stereo samples, white noise (which no codec shrinks)
// or a quiet tone (which FLAC does), from `seed`.
void write_audio_track(const std::string& path, uint32_t pregap, uint32_t frames, AudioKind kind, uint32_t seed);

// Writes `cue` for one file per track: the raw data track `data_bin` (MODE1 or
// MODE2 form 1), then the audio files, each starting with a 150-frame pregap
// (INDEX 00 at 00:00:00, INDEX 01 at 00:02:00). Names are stored as given.
void write_multi_track_cue(const std::string& cue, const std::string& data_bin, RawMode mode,
                           const std::string& audio1_bin, const std::string& audio2_bin);

// Runs `chdman createcd -i cue -o chd` with chdman's defaults, or with
// `options` such as {"-hs", "4896", "-c", "cdzl"}; throws std::runtime_error
// when chdman is missing or fails.
void create_chd(const std::string& cue, const std::string& chd, const std::vector<std::string>& options = {});

// Runs `chdman extractcd -i chd -o cue -ob bin`: the frames of every track in
// one file; throws std::runtime_error when chdman is missing or fails.
void extract_chd(const std::string& chd, const std::string& cue, const std::string& bin);

// Whether chdman is on PATH.
bool have_chdman();
