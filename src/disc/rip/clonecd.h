// CloneCD rips: the .ccd file (INI text) and the .img of its stem, which holds
// every frame of the disc from address 0, 2352 bytes each (the .sub beside it,
// 96 subchannel bytes a frame, is not needed to read data).
//
// Read from the .ccd: every [TRACK n] section (n from 1 to 99, each once) with
// MODE= (0 audio, 1 MODE1, 2 MODE2 form 1) and INDEX 1= (and INDEX 0= when
// given), disc addresses in decimal. Lines end in LF, CR LF or CR; section
// names and keys are read without regard to case; other sections, keys and
// lines are skipped. Malformed: a NUL byte, a section header without its ']',
// a track section without MODE or INDEX 1, a MODE other than 0 to 2, an
// address that is not a decimal number below 10,000,000, an INDEX 0 after
// its INDEX 1, a track that begins before the one it follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disc/rip/rip_tracks.h"
#include "host/host_files.h"

struct CloneCdTrack {
    uint32_t number = 0;
    uint32_t mode = 0;    // 0 audio, 1 MODE1, 2 MODE2
    int64_t index0 = -1;  // disc address of INDEX 0, or -1 when the track has none
    int64_t index1 = -1;  // disc address of INDEX 1
};

// The tracks of a .ccd, in the order of their numbers; malformed, its reason
// and line saying what the line breaks or what its section lacks, or
// no_data_track when it lists no track.
Outcome<std::vector<CloneCdTrack>, RipError> parse_clonecd(std::string_view text);

// The first data track (lowest number with MODE 1 or 2) in the image that
// `find` gives for `image_name` (the .ccd's stem with ".img"): it starts at its
// INDEX 1 address times 2352 and runs to the next track's first index or the
// image's end. Failures: those of parse_clonecd; no_data_track; missing_file
// and not_a_regular_file naming the image's path as `find` resolved it;
// track_past_end when not one whole frame of it is in the image.
RipOutcome clonecd_tracks(std::string_view text, const std::string& image_name, const FindFile& find);
