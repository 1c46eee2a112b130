// Where the 2048-byte sectors of a disc's file system come from: the one
// interface that SectorDisc (disc/sector_disc.h) reads through, whatever
// keeps the sectors (a rip's tracks, a CHD image, a block device, libcdio).
// A reader supplies sectors and what it knows of them; the file system on
// them is SectorDisc's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// How far a check of a whole disc is: `done` of `total` (hunks, frames).
using VerifyProgress = std::function<void(uint64_t done, uint64_t total)>;

// Used by one thread at a time.
class SectorReader {
public:
    virtual ~SectorReader() = default;

    // Reads up to `count` sectors from sector `first` on into `dest`, 2048
    // bytes each; returns how many it read, stopping at the first sector it
    // cannot read. Sectors count from the data track's first on a disc of one
    // session, by disc address on one of several (see SectorDisc).
    virtual uint64_t read_sectors(uint64_t first, uint64_t count, uint8_t* dest) = 0;

    // Why the last read_sectors stopped short, when the reader knows ("game.bin:
    // the frame at 00:02:16 (sector 166) is damaged beyond its parity"); empty
    // otherwise, and always for a reader that cannot tell.
    virtual std::string read_failure() const { return {}; }

    // The notice of how the frames read so far were taken (a frame read as it
    // stands, without the EDC that its writer left out: Disc::read_notice);
    // empty while there is nothing to say, and always for a reader of sectors
    // that keep no EDC.
    virtual std::string read_notice() const { return {}; }

    // Checks the whole image behind the sectors as its form allows (--verify):
    // empty when it passes, or when the form records nothing to check; else
    // why not, naming what failed (the hunk, the frame). `progress` is told
    // how far the check is, on the calling thread. Throws std::bad_alloc when
    // memory runs short.
    virtual std::string check_whole_data(const VerifyProgress& progress) {
        (void)progress;
        return {};
    }
};
