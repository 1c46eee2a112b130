// cdrdao's table of contents (.toc), read by the program's own parser: the
// tracks a file lists, what data each is made of, and where its first data
// track lies.
//
// Tokens are words, "strings" (\" and \\ stand for " and \) and braces,
// apart by spaces, tabs and line ends; // starts a comment to the end of the
// line; keywords are read as cdrdao writes them, in upper case. Read: the
// header (CATALOG "n", CD_DA, CD_ROM, CD_ROM_XA, CD_I, CD_TEXT { ... });
// TRACK mode [RW | RW_RAW], modes AUDIO, MODE0, MODE1 (2048 bytes a block in
// the file), MODE1_RAW (2352), MODE2 (2336), MODE2_FORM1 (2048), MODE2_FORM2
// (2324), MODE2_FORM_MIX (2336), MODE2_RAW (2352), each 96 bytes more with a
// sub-channel mode; the track's flags (NO COPY, COPY, NO PRE_EMPHASIS,
// PRE_EMPHASIS, TWO_CHANNEL_AUDIO, FOUR_CHANNEL_AUDIO, ISRC "c", CD_TEXT
// { ... }); its data, concatenated in order: SILENCE length (audio only),
// ZERO [mode] [sub-channel mode] length, FILE or AUDIOFILE "name" [SWAP]
// [#offset] start [length] (audio only), DATAFILE "name" [#offset]
// [length], FIFO "path" length; START
// [mm:ss:ff], PREGAP mm:ss:ff (ZERO or SILENCE of that length, then START)
// and INDEX mm:ss:ff. A length or start is mm:ss:ff (blocks of the track) or
// a number: bytes in a data track, samples (4 bytes) in an audio track;
// #offset is bytes. A FILE or DATAFILE without a length (or of length 0)
// runs to the end of its file.
//
// Malformed: a NUL byte; an unterminated string or brace block; an unknown
// keyword or track mode (cdrdao reads them in upper case only); a track
// statement before any TRACK; FILE, AUDIOFILE or SILENCE in a data track (as
// cdrdao refuses them); more than 99
// tracks; a track without data; a time with seconds of 60 or more or frames
// of 75 or more; a number that is no decimal number below 2^40; START or
// PREGAP given twice in a track, a PREGAP after its data, a START past the
// data that comes before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disc/rip/rip_tracks.h"
#include "host/host_files.h"

enum class TocMode { audio, mode0, mode1, mode1_raw, mode2, mode2_form1, mode2_form2, mode2_form_mix, mode2_raw };

// One statement of a track's data, in bytes of the file or of zeros.
struct TocPart {
    std::string file;         // "" for SILENCE and ZERO: no file holds them
    uint64_t offset = 0;      // byte of the file where the part begins
    uint64_t bytes = 0;       // its length; 0 with to_end
    bool to_end = false;      // runs to the end of its file
    uint32_t line = 0;        // of the statement, from 1
};

struct TocTrack {
    TocMode mode = TocMode::audio;
    bool subchannel = false;  // RW or RW_RAW: 96 bytes after each block
    std::vector<TocPart> parts;
    bool has_start = false;   // START or PREGAP given; without them the track starts at its first block
    int64_t start = -1;       // START's mm:ss:ff in blocks from the track's beginning; -1 for START alone,
    size_t start_parts = 0;   // which starts after the first start_parts parts
    uint32_t line = 0;        // of its TRACK statement
};

struct TocSheet {
    std::vector<TocTrack> tracks;
};

// Bytes a block of the track takes in its files.
uint32_t toc_block_size(const TocTrack& track);

// Parses a .toc: malformed, or no_data_track when it lists no track; the
// error's reason says what is wrong and its line where.
Outcome<TocSheet, RipError> parse_toc(std::string_view text);

// The first data track (MODE1, MODE1_RAW, MODE2, MODE2_FORM1, MODE2_FORM_MIX
// or MODE2_RAW) from its START on, numbered from 0: each of its file parts as
// a run of frames in that file (looked up through `find`), a ZERO part as
// sectors that no file holds. Failures: those of parse_toc; no_data_track;
// unknown_layout (a data mode with a sub-channel that no reader knows:
// MODE1 + RW is 2144 bytes a block); missing_file and not_a_regular_file
// naming the file; track_past_end when no sector after START lies in a file.
RipOutcome toc_tracks(std::string_view text, const FindFile& find);
