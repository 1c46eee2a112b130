// What every rip reader of this folder gives back: the data tracks of a rip
// that hold its file system (RipTracks), or why the rip cannot be read
// (RipError), and the small steps that every reader takes to build them.
// The tracks themselves, their frames and their readers are track/'s
// (data_track.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disc/track/data_track.h"
#include "failure.h"
#include "host/host_files.h"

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

// The data tracks of a disc of several sessions, gathered in the order of
// their disc addresses, each numbered by its address, as the file system of
// the last session counts them (it points into the tracks of earlier
// sessions too).
class SessionTracks {
public:
    // Adds `track` of `session`, which begins at disc address `address`: at or
    // after the track added before (append_by_address).
    void add(DataTrack track, uint64_t address, uint32_t session);
    // The tracks added, their session start the address of the first track
    // added of the last session (the highest number added) that holds data.
    RipTracks take() { return std::move(rip_); }

private:
    RipTracks rip_;
    std::optional<uint32_t> last_session_;
};
