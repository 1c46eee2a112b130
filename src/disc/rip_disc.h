// A disc rip read as sectors over ISO 9660 (SectorDisc): the data tracks that
// rip/rip.h locates, read through their frames (track/data_track.h) and
// checked whole for --verify (track/track_verify.h).
#pragma once

#include <string>

#include "disc/disc.h"
#include "disc/disc_settings.h"

// A disc rip: a cue sheet, cdrdao .toc, CloneCD or Alcohol set, or a raw
// image given alone (`path` is an existing regular file), its files opened
// through settings.files (see locate_rip). Fails as unreadable,
// as named_file for the file that a sheet names when that is missing or no
// regular file, or as memory when a sheet's names and tracks cannot be held.
DiscOutcome open_rip_disc(const std::string& path, const DiscSettings& settings);
