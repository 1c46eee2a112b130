// The check of every frame of a rip's data tracks at once (--verify), before
// anything is read for the pictures: each raw or 2336-byte frame by itself
// (check_frame: its sync, EDC and parity, its mode byte), on several threads.
// Where a frame lies against its neighbours is the reads' concern (TrackPlace);
// 2048-byte frames keep nothing to check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/track/data_track.h"
#include "host/readable_file.h"

// How far the check is: `done` frames of `total`, told on the calling thread.
using FramesChecked = std::function<void(uint64_t done, uint64_t total)>;

// The check of every frame of a checked layout (checked_mode) in a rip's
// data tracks, the frames their files hold.
class WholeTrackCheck {
public:
    // Opens the file of every track of a checked layout through `files`,
    // each distinct file once, while the files are there (an archive's
    // unpacked members are taken away once the reader has them open);
    // nothing when all opened, else the first file that did not. The checks
    // read each file from several threads at once.
    std::optional<std::string> open(const std::vector<DataTrack>& tracks, const host::FileOpener& files);

    // Checks the frames numbered below `end` (the file system's numbers: the
    // frames after its volume, a postgap or the audio that a lone track's
    // file goes on with, are no data of it) on up to `threads` threads (fewer when the system
    // gives fewer; 1: the calling thread alone). Empty when every frame
    // passes; else the reason of the first that fails, in disc order
    // ("game.bin: the frame at 00:02:16 (sector 166) is damaged beyond its
    // parity"), or that a file cannot be read. Throws std::bad_alloc when its
    // buffers cannot be had.
    std::string check(uint64_t end, int threads, const FramesChecked& progress) const;

private:
    struct Track {
        DataTrack track;
        DataMode mode;
        std::shared_ptr<host::ReadableFile> file;
        std::string shown;  // the file as the reasons name it
        uint64_t sectors;  // the frames its file holds, at most the track's
    };
    std::vector<Track> tracks_;
};
