// The check of every frame of a rip's data tracks at once (--verify), before
// anything is read for the pictures: each raw or 2336-byte frame by itself
// (check_frame: its sync, EDC and parity, its mode byte), on several threads.
// Where a frame lies against its neighbours is the reads' concern (TrackPlace);
// 2048-byte frames keep nothing to check.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disc/track/data_track.h"

// How far the check is: `done` frames of `total`, told on the calling thread.
using FramesChecked = std::function<void(uint64_t done, uint64_t total)>;

// Checks every frame of a checked layout (checked_mode) in `tracks`, the
// frames their files hold, on up to `threads` threads (fewer when the system
// gives fewer; 1: the calling thread alone). Empty when every frame passes;
// else the reason of the first that fails, in disc order ("game.bin: the
// frame at 00:02:16 (sector 166) is damaged beyond its parity"), or that a
// file cannot be read. Throws std::bad_alloc when its buffers cannot be had.
std::string check_track_frames(const std::vector<DataTrack>& tracks, int threads, const FramesChecked& progress);
