// Archives that collections keep discs in: a .zip or .7z of a rip's files,
// or a gzipped image. Known by their first bytes (or by their extension, for
// one too damaged to show them); read through libarchive. Every regular file
// of the archive is unpacked into a scratch folder (host/scratch_folder.h), so
// that the disc inside is read by the readers of its own form; the archive's
// names are checked before anything is written: no absolute name, no ".."
// part, no drive, nothing outside the folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "failure.h"
#include "host/scratch_folder.h"

enum class PackedKind { zip, seven_zip, gzip };

// The kind of archive that `path` is, by its first bytes, else by its
// extension (".zip", ".7z", ".gz" in any case); nothing for another file.
std::optional<PackedKind> packed_kind(const std::string& path);

// "a ZIP archive", "a 7-Zip archive", "a gzip file"
const char* packed_kind_name(PackedKind kind);

// At most this many files are unpacked from one archive: a rip has a sheet
// and its tracks, rarely a hundred.
constexpr size_t PACKED_FILE_CAP = 1000;

enum class PackedFault {
    unreadable,   // libarchive cannot read the archive or a member; `detail` is its reason
    unsafe_name,  // a member whose name leaves the folder (absolute, "..", a drive)
    too_many,     // more than PACKED_FILE_CAP files
    write,        // the scratch folder refused a file; `system` says why
};

struct PackedError {
    PackedFault fault;
    std::string member{};  // the member's name as the archive gives it, when one is concerned
    std::string detail{};
    host::SystemError system{0};
};

// The names of the files unpacked (relative to the folder, '/' between parts,
// in the archive's order).
using Unpacked = Outcome<std::vector<std::string>, PackedError>;

// Unpacks the archive at `path` into `folder`, through `buffer`. A gzipped
// file's one member is named after the archive without ".gz".
Unpacked unpack_archive(const std::string& path, PackedKind kind, host::ScratchFolder& folder,
                        std::span<uint8_t> buffer);

// Why an archive could not be unpacked, worded once: "Game.zip: cannot read
// member 'Game.bin': ZIP bad CRC".
std::string packed_reason(const std::string& path, const PackedError& error);

// The name that a member is unpacked under: its parts joined by '/', or nothing
// when the name is unsafe. A name that is not UTF-8 is read as Shift_JIS, as
// zips made on a Japanese Windows write them.
std::optional<std::string> safe_member_name(std::string_view name);
