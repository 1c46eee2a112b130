// Alcohol 120% rips: the binary .mds descriptor and the .mdf that holds the
// frames. Every offset in the descriptor is checked against its size before it
// is followed; nothing is followed twice.
//
// Read: the signature "MEDIA DESCRIPTOR" and major version 1; the medium type
// (a CD below 0x10); the sessions (count at 0x14, first block at 0x50, 24
// bytes each: block count at +10, track blocks at +20); the 80-byte track
// blocks of points 1 to 99: mode at +0, point at +4, extra block at +12 (CDs
// only: pregap, then length in frames), frame size at +16, disc address at
// +36, start byte in the .mdf at +40 (64-bit), file count at +48 and footer at +52 (16 bytes: name
// offset, then 1 for a UTF-16 name); the name, where "*.mdf" stands for the
// descriptor's own stem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/rip/rip_tracks.h"
#include "host/host_files.h"

struct AlcoholTrack {
    uint32_t point = 0;         // track number, 1 to 99
    uint8_t mode = 0;           // as stored: 0xA9 audio, 0xAA MODE1, 0xAC MODE2 form 1, ...
    uint32_t frame_size = 0;    // 2048, 2336, 2352 or 2448
    uint32_t session = 0;       // which session block lists it, from 0
    uint32_t start_sector = 0;  // its disc address
    uint64_t start_offset = 0;  // byte of the .mdf where the track's sector 0 begins
    uint32_t length = 0;        // frames, from the extra block; 0 when not given
    uint32_t footer = 0;        // offset of its footer in the descriptor
    uint32_t block = 0;         // offset of its track block in the descriptor
};

// Where the user bytes of a track of this mode and frame size begin; nothing
// for a track that holds no data the program reads (audio, MODE2 form 2,
// unknown).
std::optional<uint32_t> alcohol_user_offset(uint8_t mode, uint32_t frame_size);

// The track blocks of every session, in the order stored, each block once
// however many sessions list it; malformed (no signature, another major
// version, an offset or count that reaches past the descriptor, an unknown
// frame size), beyond_cd_limits (more than 99 sessions or 99 tracks: a CD
// holds 99 tracks and each session at least one), or no_data_track when there
// is no track block at all. The error's at_byte is the field that broke the
// rule, its reason what the field holds ("the track blocks of session 1 (3 of
// 80 bytes from byte 800) reach past the end of the descriptor, which holds
// 500 bytes").
Outcome<std::vector<AlcoholTrack>, RipError> parse_alcohol(std::string_view descriptor);

// The name of the data file of `track` as its footer gives it, with "*.ext"
// made `own_stem` + ".ext"; false when the footer or name is out of bounds,
// unterminated, empty or not valid UTF-16.
bool alcohol_file_name(std::string_view descriptor, const AlcoholTrack& track, const std::string& own_stem,
                       std::string& name);

// One session (every track block in the first session block): the first
// data track (lowest point whose mode holds data), numbered from 0. Several:
// every data track, numbered by its disc address, and session_start the
// address of the first data track of the last session that holds one. Each
// track lies in the .mdf as `find` resolves the footer's name, from its start
// byte, its sectors the extra block's length (or fewer when the file ends
// first). `own_stem` is the descriptor's file name without ".mds". Failures:
// those of parse_alcohol; no_data_track; malformed at the field of a bad
// footer or name;
// missing_file and not_a_regular_file naming the path `find` resolved;
// track_past_end when not one whole frame of a track is in the file.
RipOutcome alcohol_tracks(std::string_view descriptor, const std::string& own_stem, const FindFile& find);
