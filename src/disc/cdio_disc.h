// Discs read through libcdio, without mounting anything: Nero images (.nrg)
// and CD drives. Built only where libcdio is found.
#pragma once

#include <memory>
#include <string>

#include "disc/disc.h"

// The disc that `argument` names when it is an existing regular file ending in
// .nrg (any case); null otherwise.
std::unique_ptr<Disc> select_nrg_disc(const std::string& argument);

// The disc in a CD drive.
std::unique_ptr<Disc> select_cd_drive_disc(const std::string& device);
