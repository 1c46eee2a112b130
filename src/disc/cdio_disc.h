// CD drives, whose sectors libcdio supplies without mounting anything.
// libcdio only reads sectors here; SectorDisc looks the archives up in their
// ISO 9660 file system, as for every other source. Built only where libcdio
// is found.
#pragma once

#include <string>

#include "disc/disc.h"
#include "disc/disc_settings.h"

// The libcdio driver that reads a source.
enum class CdioDriver {
    cue_sheet,  // a cue sheet and its files (the program reads those itself; tests reach this source with one)
    device,     // a CD drive
};

// The disc whose 2048-byte data sectors libcdio's `driver` reads from
// `source`. Unreadable, naming the libcdio call that failed and the source,
// when libcdio cannot open the source or tell where its disc ends.
DiscOutcome open_cdio_disc(const std::string& source, CdioDriver driver);

// The disc in the CD drive `device`.
DiscOutcome open_cd_drive_disc(const std::string& device, const DiscSettings& settings);
