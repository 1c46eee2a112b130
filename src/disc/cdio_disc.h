// CD drives read through libcdio, without mounting anything. Built only where
// libcdio is found.
#pragma once

#include <memory>
#include <string>

#include "disc/disc.h"

// The disc in a CD drive.
DiscOutcome open_cd_drive_disc(const std::string& device, const char* first_archive);
