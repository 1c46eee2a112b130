// Nero Burning ROM images (.nrg) of an ISO 9660 image, written to the layout
// that Nero itself writes: the data track's frames from the file's first byte,
// then the chunk chain (a cue sheet, the track table, CD-TEXT packs when asked
// for, the session and media chunks, END!), then the footer that points at it.
// Both versions (1: NERO, 32-bit offsets; 2: NER5, 64-bit), disc-at-once and
// track-at-once, frames of 2048, 2336, 2352 and 2448 bytes, the raw ones with a
// real EDC and P/Q parity (raw_image.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raw_image.h"
#include "rip_sets.h"

enum class NeroVersion { v1, v2 };
enum class NeroLayout { disc_at_once, track_at_once };

// One track of a chunk chain.
struct NeroChainTrack {
    uint32_t mode = 0;        // the table's mode: 0 MODE1, 3 MODE2 (2336), 5 MODE1 raw, 6 MODE2 raw, 7 audio, 15 raw + sub
    uint32_t frame_size = 0;  // bytes a frame takes in the file
    uint64_t start = 0;       // byte of the file where its first frame begins
    uint32_t frames = 0;
    uint32_t lba = 0;         // disc address of its first frame
};

// What an image holds besides its data track.
struct NeroChainOptions {
    NeroVersion version = NeroVersion::v2;
    NeroLayout layout = NeroLayout::disc_at_once;
    uint32_t cd_text_packs = 0;  // 18-byte CD-TEXT packs in a CDTX chunk (none: no chunk)
    std::vector<uint32_t> session_tracks{};  // tracks of each session, a SINF chunk each; empty: one session of all
};

// The chunk chain for `tracks` and the footer after it, for a chain that
// begins at byte `chain_offset` of the image.
std::vector<uint8_t> nero_chain(const std::vector<NeroChainTrack>& tracks, const NeroChainOptions& options,
                                uint64_t chain_offset);

// The table mode of a data track of this frame size: MODE1 but for 2336 bytes
// (MODE2 without sync and header) and `raw_mode2` 2352-byte frames.
uint32_t nero_data_mode(uint32_t frame_size, bool raw_mode2 = false);

// Writes the ISO image `iso` as the data track of the Nero image `path`, in
// frames of `frame_size` bytes (MODE2 form 1 frames for 2336 and, with
// `raw_mode2`, for 2352; MODE1 otherwise). Throws std::runtime_error when a
// file cannot be read or written.
void write_nero_image(const std::string& iso, const std::string& path, uint32_t frame_size,
                      const NeroChainOptions& options, bool raw_mode2 = false);

// Every Nero image of the sample ISO `iso` that the tests read, in `folder`
// (created if needed): both versions, disc-at-once and track-at-once, at each
// frame size ("nero-v2-dao-2352", ...), MODE2 raw frames in both versions
// ("...-2352-mode2"), and version 2 disc-at-once MODE2 raw frames whose chain
// CD-TEXT makes larger than 4 KiB ("nero-v2-cd-text").
// Throws std::runtime_error when a file cannot be read or written.
std::vector<RipSet> write_nero_sets(const std::string& iso, const std::string& folder);
