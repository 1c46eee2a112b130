// Fuzz target: the ISO 9660 root lookup over any sectors: the descriptor set,
// the primary and Joliet roots, multi-extent, associated and zisofs records.
// The input is sector 16 onwards, 2048 bytes each (a last partial sector
// cannot be read, nor can any before 16 or past the input). Each of the three
// archives is looked up. Each lookup must read sector 16 first, then sectors
// in at most three runs of consecutive sectors (the descriptor set, the primary
// root, the Joliet root), no more than the set's 64
// descriptors and two roots of 16 MiB; a file it finds must have been in a
// root it read, with extents that add up to its size, whole sectors but for
// the last. The origin that the volume's own addresses give (volume_origin)
// must come from a sector it read past the descriptors, never more than the
// root's scan allows, and be one that puts the root's record at that sector.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "disc/iso9660/iso9660.h"

namespace {

constexpr uint64_t FIRST = 16, SECTOR = 2048;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void check_reads(const std::vector<uint64_t>& reads) {
    if (reads.empty() || reads[0] != FIRST) fail("the lookup does not start at sector 16");
    if (reads.size() > 64 + 2 * (16 << 20) / SECTOR) fail("more sectors read than a set and two roots hold");
    int runs = 1;
    for (size_t i = 1; i < reads.size(); ++i)
        if (reads[i] != reads[i - 1] + 1) ++runs;
    if (runs > 3) fail("sectors read out of order, or one of them twice");
}

void check_file(const IsoFile& file, size_t reads) {
    if (reads < 3) fail("a file found without reading a root");  // a primary descriptor, a terminator, a root
    if (file.extents.empty()) fail("a file without extents");
    uint64_t size = 0;
    for (size_t i = 0; i < file.extents.size(); ++i) {
        if (i + 1 < file.extents.size() && file.extents[i].bytes % SECTOR != 0) fail("an extent ends inside a sector");
        size += file.extents[i].bytes;
    }
    if (size != file.size) fail("the extents do not add up to the file's size");
}

// The input's sectors, each read noted in `reads`.
SectorSource input_sectors(const uint8_t* data, size_t size, std::vector<uint64_t>& reads) {
    return [data, sectors = size / SECTOR, &reads](uint64_t sector, uint8_t* dest) {
        reads.push_back(sector);
        if (sector < FIRST || sector - FIRST >= sectors) return false;
        std::memcpy(dest, data + (sector - FIRST) * SECTOR, SECTOR);
        return true;
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) {
        std::vector<uint64_t> reads;
        const SectorSource source = input_sectors(data, size, reads);
        const Outcome<IsoFile, IsoLookup> file = find_root_file(source, name, 0);
        check_reads(reads);
        if (file) check_file(*file, reads.size());
    }
    std::vector<uint64_t> reads;
    if (const std::optional<uint64_t> origin = volume_origin(input_sectors(data, size, reads))) {
        if (*origin == 0) fail("an origin of 0 is no origin");
        if (reads.size() > 64 + 1 + 1024) fail("more sectors read than a set, a root and the scan");
        const uint64_t place = reads.back();
        if (place < 18) fail("the root's record found among the descriptors");
        const uint8_t* record = data + (place - FIRST) * SECTOR;
        if (record[0] < 34 || record[32] != 1 || record[33] != 0) fail("the origin's sector does not start with a '.' record");
    }
    return 0;
}
