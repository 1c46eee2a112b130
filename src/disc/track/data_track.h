// The data tracks of a disc rip (cue/bin, cdrdao .toc, raw image, CloneCD,
// Alcohol) as runs of frames in files, what keeps a rip from being read, and
// reading the 2048 user bytes of its sectors by sector number, each raw frame
// checked and corrected first as a drive does (cd_ecc.h), and checked by its
// sync and the address in its header against where it lies. Standard C++
// only, with 64-bit file offsets, so that it builds for Windows too. Includes
// cd_frame.h, cd_ecc.h and host/ below it.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/track/cd_frame.h"
#include "failure.h"
#include "host/host_files.h"
#include "host/readable_file.h"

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
    std::unique_ptr<host::ReadableFile> opened;  // when opened through a FileOpener, in place of the stream
    uint64_t size = 0;
    std::vector<uint8_t> frames;  // a run of whole frames, when they hold more than the user bytes
};

// The mode by which the frames of a layout are checked before their user
// bytes are taken: raw frames with or without their subchannel (user bytes
// at 16: MODE1, at 24: MODE2) and MODE2 frames of 2336 bytes; nothing for
// 2048-byte frames, which keep no EDC, nor for a layout of another offset.
std::optional<DataMode> checked_mode(uint32_t frame_size, uint32_t offset);

// What keeps a frame from being read.
enum class FrameFault {
    none,
    zeroed,      // all its 2352 bytes are zero, as rippers write a sector that the drive could not read
    no_sync,     // it does not begin with the sync pattern (in MODE1: nor does its EDC vouch for it once it does)
    damaged,     // its EDC fails, and its parity cannot set it right
    wrong_mode,  // the mode byte of its header is not its track's
    misplaced,   // its header gives another address than its own: a frame copied from another place
};

// What the check of one frame found.
struct FrameVerdict {
    FrameFault fault = FrameFault::none;
    // Read as it stands: its EDC field and parity are all zero (FrameCheck::no_edc)
    // under a right sync and mode byte, as some converters write frames.
    bool without_edc = false;
    // The disc address in a raw frame's header (none for a 2336-byte frame, or
    // a header that is no BCD address).
    std::optional<int64_t> address{};
};

// Checks one frame of `frame_size` bytes of a track of `mode` by itself,
// correcting it in place as a drive does (cd_check_frame): a raw frame's
// sync first, since the EDC of an all-zero frame is zero (a MODE1 frame's sync
// is put back when its EDC, which covers the sync, then matches), then its
// EDC and parity, then its header's mode byte. The address is given back for
// the track to check (TrackPlace). A 2336-byte frame, without sync or header,
// is checked as the raw frame it was cut from, and must have its EDC.
FrameVerdict check_frame(uint8_t* frame, uint32_t frame_size, DataMode mode);

// Whether check_frame finds nothing wrong with the frame by itself.
bool frame_is_readable(uint8_t* frame, uint32_t frame_size, DataMode mode);

// Where a track lies on the disc: the disc address of its sector 0, which the
// header of the frame of each sector s must give plus s. It is first what the
// rip numbers that sector (the disc address on a disc of several sessions, 0
// otherwise: a data track from the disc's start). The first frame checked
// that gives another address settles it from its own and the next two frames'
// headers: the address that two of the three agree on, when two do. A sheet
// or image need not know where its only data track lies (a CD-Extra's data
// session in a sheet without its sessions or in a CHD, a lone track of a
// later session), and a frame copied from a neighbour disagrees with both the
// others. Once settled, it holds for every frame of the track.
class TrackPlace {
public:
    // The address in the header of the frame of `sector` of the track, when
    // that frame is good by itself (check_frame).
    using AddressOf = std::function<std::optional<int64_t>(uint64_t sector)>;

    explicit TrackPlace(int64_t first = 0) : start_(first) {}
    // Whether the frame of `sector`, of a track of `sectors`, lies where its
    // header `address` says; `address_of` gives the other frames' addresses
    // while the place is not settled.
    bool holds(uint64_t sector, int64_t address, uint64_t sectors, const AddressOf& address_of);
    // The disc address of sector 0 (settled or not).
    int64_t start() const { return start_; }

private:
    int64_t start_;
    bool settled_ = false;
};

// The check of every frame of one data track where it lies: check_frame, then
// the address against the track's place. Keeps the notice of the first frame
// read without its EDC.
class TrackFrames {
public:
    // A frame of `file`, which it names by its full path in the reasons.
    TrackFrames(const std::string& file, DataMode mode, uint32_t frame_size, int64_t first);

    // Checks the frame of the track's `sector` (of `sectors`) in place: empty
    // when it can be read, else why not. `frame_in_file` is its place in the
    // file, `number` the file system's number of its sector, both for the reason.
    std::string check(uint8_t* frame, uint64_t sector, uint64_t sectors, uint64_t frame_in_file, uint64_t number,
                      const TrackPlace::AddressOf& address_of);
    // What standard error says of the frames read without an EDC; empty while none was.
    const std::string& notice() const { return notice_; }

private:
    std::string file_;
    DataMode mode_;
    uint32_t frame_size_;
    TrackPlace place_;
    std::string notice_;
};

// Why a frame cannot be read: "game.bin: the frame at 00:02:16 (sector 166)
// is damaged beyond its parity", its place in `file` counted in frames (as a
// cue sheet gives times) and the file system's number of its sector.
std::string damaged_frame_text(const std::string& file, uint64_t frame_in_file, uint64_t sector);

// The same for every fault: "game.bin: the frame at 00:02:16 (sector 166) is
// all zero bytes, ..." (for a misplaced frame, misplaced_frame_text says more).
std::string frame_fault_text(const std::string& file, uint64_t frame_in_file, uint64_t sector, FrameFault fault);

// Why the raw `frame`, whose own disc address is `own`, cannot be read when
// its header gives another: "game.bin: the frame at 00:02:16 (sector 166) has
// the address 00:04:17 in its header, where its own is 00:04:16: a frame from
// another place" (header addresses count the lead).
std::string misplaced_frame_text(const std::string& file, uint64_t frame_in_file, uint64_t sector, const uint8_t* frame,
                                 int64_t own);

// The notice of a track whose frame has neither EDC nor parity, read as it stands.
std::string without_edc_notice(const std::string& file, uint64_t frame_in_file, uint64_t sector);

// Reads the user bytes of a data track's sectors from its file, several frames
// a call, each frame of a checked layout checked and corrected first.
class TrackReader {
public:
    // Opens track.file read-only. False when its layout is unknown, or the file
    // is no regular file (checked before opening, so that a FIFO or a device
    // never blocks; with `block_device`, a block device is taken too), or it
    // cannot be opened. With `files`, the file is opened through it.
    bool open(const DataTrack& track, bool block_device = false, const host::FileOpener* files = nullptr);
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

    // Why the last read fell short, when a frame could not be read
    // (TrackFrames::check) or the file opened through a FileOpener says why
    // it could not be read (ReadableFile::failure); empty after a read that
    // was whole or ended with the track or its file.
    const std::string& failure() const { return failure_text; }
    // The notice of the frames read without an EDC (TrackFrames::notice).
    std::string notice() const { return frame_check ? frame_check->notice() : std::string(); }

private:
    void attach(const DataTrack& wanted, std::shared_ptr<TrackFile> opened);
    std::optional<int64_t> address_of(uint64_t sector);
    // Reads up to `count` bytes at `offset` of the file; returns how many it read.
    uint64_t read_bytes(uint64_t offset, uint8_t* dest, uint64_t count);

    std::shared_ptr<TrackFile> file;
    DataTrack track;
    uint64_t readable = 0;
    std::optional<DataMode> checked;        // checked_mode of the track's layout
    std::optional<TrackFrames> frame_check;  // of its frames, for a checked layout
    std::string failure_text;
};

// Reads the sectors of a rip's data tracks by their numbers (first_sector on):
// a run that crosses from one track into the next goes on there when the
// numbers follow on; a number that no track holds ends it.
class RipReader {
public:
    // Opens every track (see TrackReader::open), each distinct file once
    // however many tracks lie in it, through `files` when given; nothing when
    // all opened, else the file of the first track that did not.
    std::optional<std::string> open(const RipTracks& rip, const host::FileOpener* files = nullptr);
    uint64_t read_sectors(uint64_t first, uint64_t count, uint8_t* dest);
    // Why the last read fell short (see TrackReader::failure).
    const std::string& failure() const { return failure_; }
    // The first track's notice of frames read without an EDC; empty when none has one.
    std::string notice() const;

private:
    std::vector<DataTrack> tracks_;
    std::vector<TrackReader> readers_;
    std::string failure_;
};
