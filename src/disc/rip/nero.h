// Nero Burning ROM images (.nrg): the frames of the disc, then a chain of
// chunks that describes them, then a footer that points at the chain. Every
// integer is big-endian; every offset and length is checked against the file
// and the chain before it is followed.
//
// Read: the footer (version 1: "NERO" and a 32-bit offset in the last 8 bytes;
// version 2: "NER5" and a 64-bit offset in the last 12); the chunks (a 4-byte
// id, a 32-bit length, the data) up to "END!"; the track tables, disc-at-once
// (DAOI, 32-bit offsets, 30 bytes a track; DAOX, 64-bit, 42 bytes; both after
// a 22-byte header) or track-at-once (ETNF, 20 bytes a track; ETN2, 32 bytes);
// the cue sheets CUES and CUEX (8 bytes an entry), checked for their size and
// track numbers, CUEX's INDEX 01 addresses taken for the DAOX tracks; SINF (tracks a session, one chunk per session). CDTX, MTYP,
// DINF and any other chunk are skipped by their length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/rip/rip_tracks.h"
#include "disc/track/data_track.h"
#include "host/readable_file.h"

// The most that is read of an image's end for its chunk chain and footer; the
// chain of a real image is a few KiB, CD-TEXT and 99 tracks included.
constexpr uint64_t NERO_CHAIN_CAP = uint64_t{1} << 20;

// Why a Nero image cannot be read, each with its own reason on standard error.
enum class NeroFailure {
    unreadable,          // no regular file, or it cannot be read
    no_footer,           // neither "NERO" nor "NER5" at its end
    chain_outside,       // the footer points outside the file, or into itself
    chain_too_large,     // the chain is larger than NERO_CHAIN_CAP
    chunk_past_end,      // a chunk's length reaches past the chain
    no_end_chunk,        // the chain ends without "END!"
    no_track_table,      // no DAOI, DAOX, ETNF or ETN2 chunk
    bad_track_table,     // a track table whose size fits no whole number of tracks
    bad_cue_sheet,       // a CUES or CUEX chunk of another size, or with a track number that is none
    too_many_tracks,     // more than 99 tracks
    bad_session_table,   // a SINF chunk shorter than its count, or sessions that list more tracks than there are
    unknown_frame_size,  // a data track of a sector size other than 2048, 2336, 2352, 2448
    track_outside,       // a data track's bytes lie beyond the end of the file, or end before they begin
    no_data_track,       // every track is audio, or of a mode that holds no data kadrix reads
};

// A short English phrase for the failure, for the reason on standard error.
const char* nero_failure_text(NeroFailure failure);

// The category of rip failure that a Nero failure is, for callers that sort
// failures by it.
RipFailure nero_rip_failure(NeroFailure failure);

// How a track is stored, as the mode of a track table gives it.
struct NeroTrack {
    uint32_t mode = 0;          // 0 MODE1 (2048), 2 MODE2 form 1 (2048), 3 MODE2 (2336), 5 MODE1 raw,
                                // 6 MODE2 raw (2352), 7 audio, 15 and 17 raw with subchannel (2448), 16 audio
    uint32_t frame_size = 0;    // bytes a frame takes in the file
    uint64_t start = 0;         // byte of the file where the track's INDEX 01 frame begins
    uint64_t end = 0;           // byte after its last frame
    uint32_t session = 0;       // from 0, as the SINF chunks count
    uint32_t number = 0;        // its track number: from the DAO header's first track on, or counted in TAO tables
    int64_t address = -1;       // disc address of its INDEX 01: the TAO table's, or CUEX's; -1 when none is given
};

// The tracks of an image, in the order of its track tables.
struct NeroImage {
    uint32_t version = 0;  // 1 ("NERO") or 2 ("NER5")
    bool disc_at_once = false;
    std::vector<NeroTrack> tracks;
    uint32_t sessions = 1;
};

// The tracks of an image of `file_size` bytes whose last `tail.size()` bytes
// (all of the file, or its last NERO_CHAIN_CAP bytes) are `tail`. Failures:
// every one but unknown_frame_size, track_outside and no_data_track, which
// nero_data_track finds (unreadable: a tail longer than the file).
Outcome<NeroImage, NeroFailure> parse_nero(std::string_view tail, uint64_t file_size);

// Where the user bytes of a track of this mode begin in its frames; nothing for
// audio, MODE2 form 2 and unknown modes, and for a frame size that does not fit
// the mode.
std::optional<uint32_t> nero_user_offset(const NeroTrack& track);

// The data tracks of the image in `file`, `file_size` bytes (those that
// parse_nero was given), each from its INDEX 01 frame to its end in whole
// frames. One session, or a data track without a disc address (version 1
// cue sheets give none that this reader takes): the first data track alone,
// numbered from 0. Several sessions: every data track by its disc address,
// and session_start the first data track's of the last session that holds
// data. Failures: no_data_track, and for a data track: unknown_frame_size,
// track_outside (it ends past the file or holds not one whole frame).
Outcome<RipTracks, NeroFailure> nero_data_track(const NeroImage& image, uint64_t file_size, const std::string& file);

// The data track of the Nero image `path`: reads its end, parses it, and
// places its first data track; in raw frames, the user bytes lie where the
// frames' own headers (MODE1 or MODE2) put them, whatever mode the table
// gives. A failure carries as its reason the image's full path, ": " and
// nero_failure_text. The image is opened through `files`.
RipOutcome nero_tracks(const std::string& path, const host::FileOpener& files);
