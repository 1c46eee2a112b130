// The volume descriptor set of ISO 9660 (ECMA-119 8): from sector 16 of the
// volume to its terminator, the primary descriptor wherever it stands, and the
// supplementary descriptor of Joliet names if there is one.
#pragma once

#include <cstdint>
#include <optional>

#include "disc/iso9660/iso9660.h"

// A root directory: where its records lie.
struct RootDirectory {
    uint64_t first_sector = 0;
    uint64_t bytes = 0;
};

struct VolumeRoots {
    RootDirectory primary;
    std::optional<RootDirectory> joliet;
    uint64_t volume_sectors = 0;  // the volume space size of the primary descriptor
};

// Longest set read: real sets hold a primary, a boot record, a few
// supplementary or partition descriptors and a terminator.
constexpr uint64_t MAX_DESCRIPTORS = 64;

// Reads the set from sector volume_start + 16 in order, up to its terminator.
Outcome<VolumeRoots, IsoLookup> read_volume_descriptors(const SectorSource& read_sector, uint64_t volume_start);
