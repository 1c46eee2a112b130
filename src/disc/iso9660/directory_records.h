// The directory records of ISO 9660 (ECMA-119 9.1) as this folder reads them:
// their fixed fields, their names in either tree, and the Rock Ridge mark of
// a zisofs file in their system use area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

constexpr size_t RECORD_FIXED_PART = 33;  // a record's bytes before its name

// How a tree writes its names: the primary tree in single bytes, the Joliet
// tree in UCS-2, big-endian.
enum class NameCode { bytes, ucs2 };

struct DirectoryRecord {
    uint64_t first_sector = 0;  // of the data, past any extended attribute record
    uint64_t bytes = 0;
    uint8_t flags = 0;
    std::string_view name;         // as recorded
    std::string_view system_use;   // what follows the name (and its padding byte)
};

constexpr uint8_t FLAG_DIRECTORY = 0x02;
constexpr uint8_t FLAG_ASSOCIATED = 0x04;
constexpr uint8_t FLAG_MULTI_EXTENT = 0x80;  // more extents of the file follow

uint32_t little_endian_32(const uint8_t* bytes);

// The record of `length` bytes at `record` (length is its first byte); none
// when it is shorter than its fixed part or its name does not fit inside it.
std::optional<DirectoryRecord> parse_record(const uint8_t* record, size_t length);

// Whether a recorded name, in the tree's code, stands for `name` (see same_iso_name).
bool names_file(std::string_view recorded, NameCode code, std::string_view name);

// Whether the system use area holds the Rock Ridge entry of the zisofs filter
// ("ZF", or "Z2" of zisofs2).
bool has_zisofs_entry(std::string_view system_use);
