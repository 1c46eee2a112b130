// Fuzz target: the ISO 9660 root lookup over any sectors. The input is sector
// 16 onwards, 2048 bytes each (a last partial sector cannot be read, nor can
// any before 16 or past the input). Each of the three archives is looked up;
// each lookup must read sector 16 first and then the root's sectors once each,
// in order, and find nothing without reading the root.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disc/iso9660_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint64_t FIRST = 16, SECTOR = 2048;
    const uint64_t sectors = size / SECTOR;
    for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) {
        std::vector<uint64_t> reads;
        const SectorSource source = [&](uint64_t sector, uint8_t* dest) {
            const bool in_order = reads.empty() ? sector == FIRST : reads.size() == 1 || sector == reads.back() + 1;
            reads.push_back(sector);
            if (!in_order) {
                std::fprintf(stderr, "sector %llu read out of order\n", static_cast<unsigned long long>(sector));
                std::abort();
            }
            if (sector < FIRST || sector - FIRST >= sectors) return false;
            std::memcpy(dest, data + (sector - FIRST) * SECTOR, SECTOR);
            return true;
        };
        IsoFile file;
        if (find_root_file(source, name, file) == IsoLookup::found && reads.size() < 2) {
            std::fprintf(stderr, "a file found without reading the root\n");
            std::abort();
        }
    }
    return 0;
}
