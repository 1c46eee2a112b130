// The data track of a disc rip (cue/bin, raw image, CloneCD, Alcohol) as a run
// of frames in one file, and reading the 2048 user bytes of its sectors.
// Standard C++ only, with 64-bit file offsets, so that it builds for Windows too.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

constexpr uint32_t USER_BYTES = 2048;  // user bytes of a data sector (MODE1, MODE2 form 1)

struct DataTrack {
    std::string file;         // the file that holds the track's frames
    uint64_t start = 0;       // byte of the file where the track's sector 0 begins
    uint32_t frame_size = 0;  // bytes a sector takes in the file: 2048, 2336, 2352 or 2448
    uint32_t user_offset = 0; // where the user bytes begin in a frame: 0, 8 (MODE2/2336),
                              // 16 (MODE1), 24 (MODE2 form 1)
    uint64_t sectors = 0;     // sectors of the track, as its sheet or its file gives them
};

// Why a rip could not be read. `none` means it could.
enum class RipFailure {
    none,
    unreadable,          // the argument is no regular file or cannot be read
    too_large,           // a sheet or descriptor larger than any real one (1 MiB)
    malformed,           // a sheet or descriptor that breaks its format's rules
    no_data_track,       // it lists no data track (only audio, or nothing)
    missing_file,        // a file it names does not exist
    not_a_regular_file,  // a file it names is a folder, a device, a FIFO
    track_past_end,      // the data track begins at or past the end of its file
    unknown_layout,      // a raw image whose frames are none of those known
};

// A short English phrase for the failure ("no data track"), for logs and tests.
const char* rip_failure_text(RipFailure failure);

// Whether the frame layout is one that TrackReader reads: a known frame size
// with the 2048 user bytes inside the frame.
bool is_known_layout(uint32_t frame_size, uint32_t user_offset);

// Reads the user bytes of a data track's sectors from its file, several frames
// a call. Holds its own file and frame buffer; move-only.
class TrackReader {
public:
    // Opens track.file read-only. False when its layout is unknown, or the file
    // is no regular file (checked before opening, so that a FIFO or a device
    // never blocks; with `block_device`, a block device is taken too), or it
    // cannot be opened.
    bool open(const DataTrack& track, bool block_device = false);
    void close();

    // Sectors that can be read: the track's, or fewer when its file ends first.
    uint64_t sectors() const { return readable; }

    // Reads sectors first, first + 1, ... (up to `count`) into dest, 2048 bytes
    // each; returns how many were read. A sector past the track's end or
    // the file's end is not delivered, nor any after a read that falls short.
    uint64_t read_sectors(uint64_t first, uint64_t count, uint8_t* dest);
    bool read_sector(uint64_t sector, uint8_t* dest) { return read_sectors(sector, 1, dest) == 1; }

private:
    std::ifstream file;
    DataTrack track;
    uint64_t readable = 0;
    std::vector<uint8_t> frames;  // a run of whole frames, when they hold more than the user bytes
};
