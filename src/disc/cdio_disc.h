// Discs read through libcdio, without mounting anything: Nero images (.nrg)
// and CD drives. Built only where libcdio is found.
#pragma once

#include <memory>
#include <string>

#include "disc/disc.h"

// The disc of the Nero image `path` (an existing regular file); libcdio reads
// it when an archive is opened.
DiscOutcome open_nrg_disc(const std::string& path, const char* first_archive);

// The disc in a CD drive.
DiscOutcome open_cd_drive_disc(const std::string& device, const char* first_archive);
