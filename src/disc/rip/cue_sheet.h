// Cue sheets, read by the program's own parser: the files and tracks a sheet
// lists, and where its first data track lies.
//
// Lines end in LF, CR LF or CR; a UTF-8 byte order mark is skipped; keywords
// are read without regard to case. Read: FILE (name quoted, or unquoted and
// taken up to the type word; types BINARY, MOTOROLA, WAVE, others count as
// audio), TRACK nn with AUDIO, MODE1/2048, MODE1/2352, MODE2/2336 or
// MODE2/2352, INDEX nn mm:ss:ff (75 frames a second, counted from the start of
// the current FILE), PREGAP and POSTGAP mm:ss:ff, REM SESSION nn (the
// session of the tracks that follow). Every other line (other REM lines,
// CATALOG, FLAGS, ISRC, TITLE, PERFORMER, SONGWRITER, CDTEXTFILE, unknown
// keywords) is skipped.
//
// Malformed: a NUL byte; a TRACK before any FILE, or numbered other than one
// more than the track before (1 to 99); an unknown track mode; an INDEX before
// any TRACK, numbered other than 0 or 1 first and one more than the index
// before after that, or earlier in its file than the index before it there; a
// time with seconds of 60 or more or frames of 75 or more; a PREGAP after the
// track's first INDEX, or given twice; a track without INDEX 01; a FILE or
// TRACK line that lacks its words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disc/rip/rip_tracks.h"
#include "host/host_files.h"

enum class CueFileType { binary, motorola, wave, other };
enum class CueMode { audio, mode1_2048, mode1_2352, mode2_2336, mode2_2352 };

struct CueFile {
    std::string name;  // as the sheet writes it, relative to the sheet's folder
    CueFileType type = CueFileType::binary;
    uint32_t line = 0;  // of the sheet, from 1
};

struct CueIndex {
    uint32_t number = 0;
    size_t file = 0;     // into CueSheet::files: the FILE current at this INDEX line
    uint32_t frame = 0;  // from the start of that file
};

struct CueTrack {
    uint32_t number = 0;
    CueMode mode = CueMode::audio;
    uint32_t pregap = 0;   // frames of PREGAP, not stored in any file
    uint32_t postgap = 0;  // frames of POSTGAP, likewise
    uint32_t session = 1;  // as REM SESSION gives it
    uint32_t line = 0;     // of its TRACK line
    std::vector<CueIndex> indexes;
};

struct CueSheet {
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;
};

// Bytes a sector of the mode takes in its file, and where its user bytes begin.
void cue_mode_layout(CueMode mode, uint32_t& frame_size, uint32_t& user_offset);

// Parses a sheet: malformed, or no_data_track when it lists no track. The
// error's reason says what is wrong and its line where ("unknown track mode
// 'MODE3/2352' (...)" on line 2).
Outcome<CueSheet, RipError> parse_cue_sheet(std::string_view text);

// The data tracks that the sheet's file system needs, with their files looked
// up through `find` (a data track's file must be BINARY): for each, the byte
// of its INDEX 01 in its file (the frames of the earlier tracks in the same
// file counted at their own frame sizes), its layout, and its sectors up to
// the next track's first INDEX in the same file or to the file's end.
//
// One session (no REM SESSION past 01): the first data track alone, numbered
// from 0. Several: every data track up to the last session that holds one,
// by disc address (see index_1_addresses in the .cpp: the sizes of the files
// before it place a track, so these must exist and hold raw frames), and
// session_start the address of the first data track of that session.
//
// Failures: those of parse_cue_sheet; no_data_track (only audio); malformed
// (a data track's FILE is no BINARY, or on a disc of several sessions a file
// before the last data track holds no raw frames); missing_file and
// not_a_regular_file naming the file; track_past_end when not one whole
// sector of a data track lies in its file. Each with its reason, and the line
// of the FILE or TRACK that it concerns.
RipOutcome cue_tracks(std::string_view text, const FindFile& find);
