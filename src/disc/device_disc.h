// A disc on a block device, read as sectors over ISO 9660 (SectorDisc).
#pragma once

#include <string>

#include "disc/disc.h"
#include "disc/disc_settings.h"

// A disc on a block device: a CD drive through libcdio where it is built in,
// anything else (a loop device, a USB stick, a CD drive without libcdio) as
// 2048-byte sectors from its first byte.
DiscOutcome open_device_disc(const std::string& device, const DiscSettings& settings);
