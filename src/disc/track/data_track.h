// The data tracks of a disc rip (cue/bin, cdrdao .toc, raw image, CloneCD,
// Alcohol) as runs of frames in files (what keeps a rip from being read is
// rip/rip_tracks.h's), and reading the 2048 user bytes of its sectors by sector number, each raw frame
// checked and corrected first as a drive does (cd_ecc.h), and checked by its
// sync and the address in its header against where it lies. Standard C++
// only, with 64-bit file offsets, so that it builds for Windows too. Includes
// cd_frame.h, cd_ecc.h and host/ below it.
#pragma once

#include <cstdint>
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

// Whether the frame layout is one that TrackReader reads: a known frame size
// with the 2048 user bytes inside the frame.
bool is_known_layout(uint32_t frame_size, uint32_t user_offset);

// An open file that tracks read their frames from, shared by the tracks of a
// rip that lie in the same file (a sheet may cut one file into many parts):
// the file, and a buffer for runs of frames. Used by one thread at a time.
struct TrackFile {
    std::unique_ptr<host::ReadableFile> file;
    std::string shown;  // the file as reasons name it (host::FileOpener::shown)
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
// read without its EDC. Every reader of raw frames checks them through it
// (TrackReader, the CHD reader).
class TrackFrames {
public:
    // The frames of the track, read again one at a time while its place is
    // not settled (TrackPlace).
    class Frames {
    public:
        virtual ~Frames() = default;
        // Reads the frame of the track's `sector`, as the track keeps it (up
        // to RAW_SUBCHANNEL_FRAME_BYTES), into `frame`; false when it cannot.
        virtual bool read_frame(uint64_t sector, uint8_t* frame) = 0;
    };

    // The check of a track whose frames of `frame_size` bytes have their user
    // bytes at `offset`, when the layout is one that is checked (checked_mode);
    // nothing for one that keeps nothing to check. `shown` and `first` as below.
    static std::optional<TrackFrames> of_layout(const std::string& shown, uint32_t frame_size, uint32_t offset,
                                                int64_t first);
    // A frame of the file that the reasons name `shown` (its full path, as
    // its opener shows it); the track's sector 0 at disc address `first`
    // (TrackPlace).
    TrackFrames(const std::string& shown, DataMode mode, uint32_t frame_size, int64_t first);

    // Checks the frame of the track's `sector` (of `sectors`) in place: empty
    // when it can be read, else why not. `frame_in_file` is its place in the
    // file, `number` the file system's number of its sector, both for the
    // reason. `frames` gives the other frames of the track, when their
    // addresses must settle its place.
    std::string check(uint8_t* frame, uint64_t sector, uint64_t sectors, uint64_t frame_in_file, uint64_t number,
                      Frames& frames);
    // What standard error says of the frames read without an EDC; empty while none was.
    const std::string& notice() const { return notice_; }

private:
    // The address in the header of the frame of `sector`, when that frame is
    // good by itself.
    std::optional<int64_t> address_of(uint64_t sector, Frames& frames) const;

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
class TrackReader : private TrackFrames::Frames {
public:
    // Opens track.file through `files` (a regular file only, which the
    // opener checks without blocking on a FIFO or a device; the host's
    // block devices open through host::block_devices()). False when its
    // layout is unknown, or the file cannot be opened.
    bool open(const DataTrack& track, const host::FileOpener& files);
    // Reads `track`, which lies in the file that `opened` has open, through
    // that reader's file. False when its layout is unknown.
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
    // (TrackFrames::check) or the file gave a reason (ReadableFile::failure);
    // empty after a read that was whole or ended with
    // the track or its file.
    const std::string& failure() const { return failure_text; }
    // The notice of the frames read without an EDC (TrackFrames::notice).
    std::string notice() const { return frame_check ? frame_check->notice() : std::string(); }

private:
    void attach(const DataTrack& wanted, std::shared_ptr<TrackFile> opened);
    bool read_frame(uint64_t sector, uint8_t* frame) override;
    uint64_t read_frames(uint64_t sector, uint64_t count, uint8_t* dest) const;

    std::shared_ptr<TrackFile> file;
    DataTrack track;
    uint64_t readable = 0;
    std::optional<TrackFrames> frame_check;  // of its frames, for a checked layout
    std::string failure_text;
};

// Reads the sectors of a rip's data tracks by their numbers (first_sector on):
// a run that crosses from one track into the next goes on there when the
// numbers follow on; a number that no track holds ends it.
class RipReader {
public:
    // Opens every track through `files` (see TrackReader::open) of a rip's
    // `tracks` (by first_sector, none overlapping), each distinct file once
    // however many tracks lie in it; nothing when all opened, else the file of
    // the first track that did not.
    std::optional<std::string> open(const std::vector<DataTrack>& tracks, const host::FileOpener& files);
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
