// The data tracks of a disc rip (cue/bin, cdrdao .toc, raw image, CloneCD,
// Alcohol) as runs of frames in files, what keeps a rip from being read, and
// reading the 2048 user bytes of its sectors by sector number, each raw frame
// checked and corrected first as a drive does (cd_ecc.h). Standard C++
// only, with 64-bit file offsets, so that it builds for Windows too. Includes
// cd_frame.h, cd_ecc.h and host/ below it.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/track/cd_frame.h"
#include "failure.h"
#include "host/host_files.h"

struct DataTrack {
    std::string file;          // the file that holds the track's frames
    uint64_t start = 0;        // byte of the file where the track's first sector begins
    uint32_t frame_size = 0;   // bytes a sector takes in the file: 2048, 2336, 2352 or 2448
    uint32_t user_offset = 0;  // where the user bytes begin in a frame (see user_offset in cd_frame.h)
    uint64_t sectors = 0;      // sectors of the track, as its sheet or its file gives them
    uint64_t first_sector = 0; // the number that the file system gives the track's first sector
};

// What a rip offers the file system reader: its data tracks, and where the
// file system to read begins.
struct RipTracks {
    // By first_sector, none overlapping. On a disc of one session: its first
    // data track alone, numbered from 0. On a disc of several sessions: every
    // data track, numbered by disc address, as the file system of the last
    // session counts (it points into the tracks of earlier sessions too).
    std::vector<DataTrack> tracks;
    // The first sector of the last session that holds data (its volume
    // descriptors begin 16 sectors later); 0 on a disc of one session.
    uint64_t session_start = 0;
};

// Why a rip could not be read.
enum class RipFailure {
    unreadable,          // the argument is no regular file or cannot be read
    too_large,           // a sheet or descriptor larger than any real one (1 MiB)
    malformed,           // a sheet or descriptor that breaks its format's rules
    no_data_track,       // it lists no data track (only audio, or nothing)
    missing_file,        // a file it names does not exist
    not_a_regular_file,  // a file it names is a folder, a device, a FIFO
    audio_length_unknown,  // an audio file it names before the data, whose length in frames cannot be told
    name_too_long,       // the name of a file it names, or the path it makes, is longer than the system takes
    track_past_end,      // the data track begins at or past the end of its file
    unknown_layout,      // frames that are none of those known
    beyond_cd_limits,    // more sessions or tracks than a CD holds (99 tracks, each session one at least)
};

// A failure, and the file it concerns: the path of a file that the sheet names
// (as resolved against the sheet's folder) for missing_file and
// not_a_regular_file; empty when it concerns the argument itself.
// `reason`, when not empty, says more than rip_failure_text(why) does, in the
// words of the format that refused (see nero.h); `line`, when not 0, is the
// sheet's line that the reason concerns (see cue_sheet.h), `at_byte` the
// descriptor's byte (see alcohol.h); `note`, when not
// empty, is said after the rest (for a missing file, a packed copy of it
// beside it: see rip/unread_forms.h).
struct RipError {
    RipFailure why;
    std::string file{};
    std::string reason{};
    uint32_t line = 0;
    std::string note{};
    std::optional<uint64_t> at_byte{};
};

using RipOutcome = Outcome<RipTracks, RipError>;

// A rip of one session whose file system lies in `track` alone.
RipTracks single_track(DataTrack track);

// Adds `track`, which begins at or after the last track of `rip`, cutting the
// last track short where `track` begins (and leaving it out when nothing of
// it is left).
void append_by_address(RipTracks& rip, DataTrack track);

// The failure for a file that a sheet names and `find` could not give as a
// regular file (missing_file or not_a_regular_file, naming its path); nothing
// for a regular file.
std::optional<RipError> unusable_file(const FoundFile& found);

// A short English phrase for the failure ("no data track"), for the reason
// on standard error and for tests.
const char* rip_failure_text(RipFailure failure);

// Whether the frame layout is one that TrackReader reads: a known frame size
// with the 2048 user bytes inside the frame.
bool is_known_layout(uint32_t frame_size, uint32_t user_offset);

// An open file that tracks read their frames from, shared by the tracks of a
// rip that lie in the same file (a sheet may cut one file into many parts):
// the stream, its size, and a buffer for runs of frames. Used by one thread at
// a time.
struct TrackFile {
    std::ifstream stream;
    uint64_t size = 0;
    std::vector<uint8_t> frames;  // a run of whole frames, when they hold more than the user bytes
};

// The mode by which the frames of a layout are checked before their user
// bytes are taken: raw frames with or without their subchannel (user bytes
// at 16: MODE1, at 24: MODE2) and MODE2 frames of 2336 bytes; nothing for
// 2048-byte frames, which keep no EDC, nor for a layout of another offset.
std::optional<DataMode> checked_mode(uint32_t frame_size, uint32_t offset);

// Checks one frame of `frame_size` bytes of a track of `mode` as a drive does
// (cd_check_frame), correcting it in place; false when it is damaged beyond
// its parity. A 2336-byte frame is checked as the raw frame it was cut from.
bool frame_is_readable(uint8_t* frame, uint32_t frame_size, DataMode mode);

// Why a frame cannot be read: "game.bin: the frame at 00:02:16 (sector 166)
// is damaged beyond its parity", its place in `file` counted in frames (as a
// cue sheet gives times) and the file system's number of its sector.
std::string damaged_frame_text(const std::string& file, uint64_t frame_in_file, uint64_t sector);

// Reads the user bytes of a data track's sectors from its file, several frames
// a call, each frame of a checked layout checked and corrected first.
class TrackReader {
public:
    // Opens track.file read-only. False when its layout is unknown, or the file
    // is no regular file (checked before opening, so that a FIFO or a device
    // never blocks; with `block_device`, a block device is taken too), or it
    // cannot be opened.
    bool open(const DataTrack& track, bool block_device = false);
    // Reads `track`, which lies in the file that `opened` has open, through
    // that reader's stream. False when its layout is unknown.
    bool share(const DataTrack& track, const TrackReader& opened);
    void close();

    // Sectors that can be read: the track's, or fewer when its file ends first.
    uint64_t sectors() const { return readable; }

    // Reads sectors first, first + 1, ... of the track (from 0, whatever its
    // first_sector; up to `count`) into dest, 2048 bytes each; returns how many
    // were read. A sector past the track's end or the file's end is not
    // delivered, nor any after a read that falls short (a damaged frame too).
    uint64_t read_sectors(uint64_t first, uint64_t count, uint8_t* dest);
    bool read_sector(uint64_t sector, uint8_t* dest) { return read_sectors(sector, 1, dest) == 1; }

    // Why the last read fell short, when a frame was damaged
    // (damaged_frame_text); empty after a read that was whole or ended with
    // the track or its file.
    const std::string& failure() const { return failure_text; }

private:
    void attach(const DataTrack& wanted, std::shared_ptr<TrackFile> opened);

    std::shared_ptr<TrackFile> file;
    DataTrack track;
    uint64_t readable = 0;
    std::optional<DataMode> checked;  // checked_mode of the track's layout
    std::string failure_text;
};

// Reads the sectors of a rip's data tracks by their numbers (first_sector on):
// a run that crosses from one track into the next goes on there when the
// numbers follow on; a number that no track holds ends it.
class RipReader {
public:
    // Opens every track (see TrackReader::open), each distinct file once
    // however many tracks lie in it; nothing when all opened, else the file of
    // the first track that did not.
    std::optional<std::string> open(const RipTracks& rip);
    uint64_t read_sectors(uint64_t first, uint64_t count, uint8_t* dest);
    // Why the last read fell short (see TrackReader::failure).
    const std::string& failure() const { return failure_; }

private:
    std::vector<DataTrack> tracks_;
    std::vector<TrackReader> readers_;
    std::string failure_;
};
