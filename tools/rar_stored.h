// RAR archives of stored files (no compression, as `rar a -m0` makes them),
// written to the RAR 4 and RAR 5 formats for the tests: no RAR writer is
// packaged for Debian. Each is read back by 7-Zip before a test trusts it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RarFile {
    std::string name;  // UTF-8, '/' between parts
    std::vector<uint8_t> bytes;
};

enum class RarVersion { rar4, rar5 };

// The archive's bytes: its marker, its main header, each file's header (with
// its CRC-32) and bytes, and the end of archive header.
std::vector<uint8_t> rar_stored(RarVersion version, const std::vector<RarFile>& files);
