// Archives read straight from a disc image (.iso, .cue with its .bin, .nrg) or
// an optical drive, through libcdio, without mounting anything. Built only
// where libcdio is found.
#pragma once

#include <memory>
#include <string>

#include "disc.h"

// The disc that `argument` names when it is an existing regular file ending in
// .iso, .cue, .nrg or .bin (any case), or a block device; null otherwise. A
// .bin is read through the .cue of the same name beside it; without one, every
// archive's open error names that missing sheet.
std::unique_ptr<Disc> select_image_disc(const char* argument);

// The name of the cue sheet that a .bin argument needs ("game.bin" -> "game.cue").
std::string cue_sheet_for(const std::string& bin);
