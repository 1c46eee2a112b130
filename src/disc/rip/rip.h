// Disc rips read without libcdio: cue sheets with their files, raw images
// given alone, CloneCD and Alcohol 120% sets. Each comes down to the data track
// that holds the ISO 9660 file system (see data_track.h, iso9660/iso9660.h).
#pragma once

#include <cstdint>
#include <string>

#include "disc/track/data_track.h"

// The most that is read of a cue sheet, .ccd or .mds; real ones are a few KiB.
constexpr uint64_t SHEET_SIZE_CAP = uint64_t{1} << 20;

// Whether `path` names an existing regular file (or a link to one) ending in
// .cue, .ccd, .mds, .bin, .img, .mdf or .iso, in any case.
bool is_rip_file(const std::string& path);

// The data track of the rip that `path` names. The extension decides how it is
// read: .cue a cue sheet, .ccd CloneCD (the .img of the same stem), .mds
// Alcohol; anything else is a raw image whose content tells its frames.
// `missing` is cleared, and set only with missing_file and not_a_regular_file:
// then it is the path of the file that the sheet or descriptor names, as
// resolved against the sheet's folder (for CloneCD the .img of the .ccd's
// stem; for Alcohol's "*.mdf" the .mdf of the .mds's stem). Failures with
// `missing` empty concern `path` itself: unreadable (no regular file, or it
// cannot be read), too_large, malformed, no_data_track, track_past_end,
// unknown_layout.
RipFailure locate_data_track(const std::string& path, DataTrack& track, std::string& missing);
