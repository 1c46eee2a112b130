// The ISO 9660 file system of a disc, read as far as finding a file in its root
// directory: the volume descriptor set (walked to its terminator, the primary
// descriptor wherever it stands, the Joliet descriptor beside it), the primary
// and Joliet roots, and the records of files (multi-extent files, associated
// files, the zisofs mark of Rock Ridge). It works over any source of 2048-byte
// sectors: a rip's data track, a CHD, a plain image, a device.
//
// Part of the disc layer: the readers of disc/ include this file; the files of
// this folder include each other, failure.h, disc/track/data_track.h (the
// sector size) and the standard library, nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "failure.h"

// Reads the 2048 user bytes of a sector into dest; false when that sector
// cannot be read. Sectors are numbered as the file system records them (from
// the first sector of the disc's data track; for a multi-session disc the
// addresses of every session count from there).
using SectorSource = std::function<bool(uint64_t sector, uint8_t* dest)>;

// A run of consecutive sectors that holds part of a file.
struct IsoExtent {
    uint64_t first_sector = 0;
    uint64_t bytes = 0;  // a whole number of sectors, but for a file's last extent
};

// A file as its directory records give it: one extent, or several that are
// read one after the other (a multi-extent file).
struct IsoFile {
    std::vector<IsoExtent> extents;
    uint64_t size = 0;  // the sum of the extents' bytes
};

// Why a file was not found.
enum class IsoLookup {
    unreadable,        // a descriptor or root sector cannot be read
    no_file_system,    // no volume descriptor at the set's start, or no primary one in it
    unterminated,      // the set reaches no terminator: a sector that is no descriptor, or 64 of them
    bad_directory,     // a root or file record that breaks the format
    huge_directory,    // a root larger than the volume, or than any real root (16 MiB)
    not_found,         // in neither the primary nor the Joliet root (folders do not count)
    compressed,        // the file carries the zisofs filter (Rock Ridge "ZF" or "Z2"), or its data is zisofs
};

// Whether a file's first bytes are those of a zisofs file: its magic, which
// tells a compressed file whatever directory tree (or none) marked it so.
bool starts_as_zisofs(const uint8_t* bytes, uint64_t size);

// Looks `name` up in the root directory, as same_iso_name compares names:
// first among the primary descriptor's records, then, if it is not there,
// among the Joliet root's UCS-2 names. The descriptor set starts at sector
// volume_start + 16 (volume_start is the first sector of the last session, 0
// on a single-session disc). Reads the descriptors in order up to the
// terminator, then each root's sectors once each, in order, never past its
// recorded length.
Outcome<IsoFile, IsoLookup> find_root_file(const SectorSource& read_sector, std::string_view name, uint64_t volume_start);

// The number of the sector after the volume's last, as find_root_file bounds
// the volume: volume_start plus the primary descriptor's volume space size;
// none when the descriptor set cannot be read.
std::optional<uint64_t> volume_end(const SectorSource& read_sector, uint64_t volume_start);

// The number that a volume's own addresses give the source's sector 0, for a
// volume whose descriptors stand at the source's sector 16 but whose addresses
// count from an earlier point of the disc: the data session of a CD-Extra disc
// (audio first, the data in a second session) read as if it were the only one,
// as a CHD or a cue sheet without REM SESSION gives it. The primary root's
// record gives the root's address; the root's own first record (".") gives
// the same address, and the sector of the source where that record stands
// (among the first sectors after the descriptors) gives its place; the
// difference is the origin. None when no sector there holds that record, or
// when the addresses already count from the source's sector 0.
std::optional<uint64_t> volume_origin(const SectorSource& read_sector);

// Whether a directory record's name stands for `name`: without regard to ASCII
// case, to a ";1" version, or to a trailing dot ("EVEGRAPH.BIN;1",
// "evegraph.bin" and "EVEGRAPH.BIN." all stand for EVEGRAPH.BIN).
bool same_iso_name(std::string_view entry, std::string_view name);
