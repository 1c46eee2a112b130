#include "disc/disc.h"

#include "disc/folder_disc.h"
#include "host/host_files.h"
#include "disc/sector_disc.h"

#ifdef KADRIX_HAVE_CDIO
#include "disc/cdio_disc.h"
#endif
#ifdef KADRIX_HAVE_CHD
#include "disc/chd_disc.h"
#endif

// An existing image file is recognised before anything else, so that a
// Windows path such as E:\rips\Game.cue is no drive letter.
std::unique_ptr<Disc> select_disc(const char* argument) {
#ifndef _WIN32
    if (is_block_device(argument)) return select_device_disc(argument);
#endif
#ifdef KADRIX_HAVE_CHD
    if (std::unique_ptr<Disc> chd = select_chd_disc(argument)) return chd;
#endif
#ifdef KADRIX_HAVE_CDIO
    if (std::unique_ptr<Disc> nrg = select_nrg_disc(argument)) return nrg;
#endif
    if (std::unique_ptr<Disc> rip = select_rip_disc(argument)) return rip;
    return std::make_unique<FileDisc>(argument);
}
