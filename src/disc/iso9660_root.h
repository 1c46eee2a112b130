// Finding a file in the root directory of an ISO 9660 file system, over any
// source of 2048-byte sectors (a rip's data track, a CHD, a plain image).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

// Reads the 2048 user bytes of a sector of the file system (sector 0 is the
// first of its track) into dest; false when that sector cannot be read.
using SectorSource = std::function<bool(uint64_t sector, uint8_t* dest)>;

struct IsoFile {
    uint32_t first_sector = 0;  // the file's extent
    uint32_t size = 0;          // in bytes
};

enum class IsoLookup {
    found,
    unreadable,      // sector 16 or a sector of the root directory cannot be read
    no_file_system,  // sector 16 holds no primary volume descriptor (type 1, "CD001")
    bad_directory,   // a root record or directory record that breaks the format
    not_found,       // no file of that name in the root (folders do not count)
};

// Looks `name` up among the root directory's records, as same_iso_name
// compares names. Reads sector 16 and then the root's sectors once each, in
// order, and never more than the root's recorded length.
IsoLookup find_root_file(const SectorSource& read_sector, std::string_view name, IsoFile& file);

// Whether a directory record's name stands for `name`: without regard to ASCII
// case, to a ";1" version, or to a trailing dot ("EVEGRAPH.BIN;1",
// "evegraph.bin" and "EVEGRAPH.BIN." all stand for EVEGRAPH.BIN).
bool same_iso_name(std::string_view entry, std::string_view name);
