/*
 * Resolves a file name to its extent, reading sectors through the caller's callback.
 * find_root_file takes the root directory's place and length from the primary volume descriptor,
 * then hands one sector at a time to walk_sector, which compares names through same_iso_name and
 * fills the caller's IsoFile on a match. One buffer serves the descriptor and then the directory,
 * so the root's fields are copied out before the first directory read overwrites them.
 */
#include "disc/iso9660_root.h"

#include <array>
#include <cstring>

namespace {

constexpr size_t SECTOR = 2048;
constexpr uint64_t VOLUME_DESCRIPTOR_SECTOR = 16;
constexpr size_t ROOT_RECORD = 156;  // in the primary volume descriptor
constexpr size_t RECORD_FIXED_PART = 33;  // a directory record's bytes before its name

// Directory record fields (ECMA-119 9.1), from the record's first byte.
constexpr size_t RECORD_EXTENT = 2;       // 32-bit little-endian, then big-endian
constexpr size_t RECORD_DATA_LENGTH = 10; // likewise
constexpr size_t RECORD_FLAGS = 25;
constexpr size_t RECORD_NAME_LENGTH = 32;
constexpr uint8_t FLAG_DIRECTORY = 0x02;

uint32_t little_endian_32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

enum class Walk { found, next_sector, bad };

// Walks the records of one directory sector, up to `limit` bytes of it.
Walk walk_sector(const uint8_t* sector, size_t limit, std::string_view name, IsoFile& file) {
    size_t at = 0;
    while (at < limit) {
        const size_t length = sector[at];
        if (length == 0) return Walk::next_sector;  // the rest of the sector is padding
        // The minimum length keeps the name length byte, at offset 32, inside the record. A record
        // may not cross into the next sector: at offset 2000, a length of 50 would end at 2050 and
        // is bad.
        if (length < RECORD_FIXED_PART || at + length > SECTOR) return Walk::bad;
        const uint8_t* record = sector + at;
        const size_t name_length = record[RECORD_NAME_LENGTH];
        if (RECORD_FIXED_PART + name_length > length) return Walk::bad;
        const std::string_view entry(reinterpret_cast<const char*>(record + RECORD_FIXED_PART), name_length);
        if ((record[RECORD_FLAGS] & FLAG_DIRECTORY) == 0 && same_iso_name(entry, name)) {
            file.first_sector = little_endian_32(record + RECORD_EXTENT);
            file.size = little_endian_32(record + RECORD_DATA_LENGTH);
            return Walk::found;
        }
        at += length;
    }
    return Walk::next_sector;
}

}  // namespace

bool same_iso_name(std::string_view entry, std::string_view name) {
    const size_t version = entry.find(';');
    // The version is cut first because the dot stands before it: "README.;1" becomes "README.",
    // then "README". Only the entry is trimmed, so a `name` that itself holds ";1" matches
    // nothing.
    if (version != std::string_view::npos) entry = entry.substr(0, version);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.size() != name.size()) return false;
    for (size_t i = 0; i < entry.size(); ++i)
        if (lower_ascii(entry[i]) != lower_ascii(name[i])) return false;
    return true;
}

IsoLookup find_root_file(const SectorSource& read_sector, std::string_view name, IsoFile& file) {
    std::array<uint8_t, SECTOR> sector{};
    if (!read_sector(VOLUME_DESCRIPTOR_SECTOR, sector.data())) return IsoLookup::unreadable;
    if (sector[0] != 1 || std::memcmp(sector.data() + 1, "CD001", 5) != 0) return IsoLookup::no_file_system;
    const uint8_t* root = sector.data() + ROOT_RECORD;
    if (root[0] < RECORD_FIXED_PART + 1) return IsoLookup::bad_directory;
    const uint64_t root_sector = little_endian_32(root + RECORD_EXTENT);
    const uint64_t root_bytes = little_endian_32(root + RECORD_DATA_LENGTH);

    for (uint64_t done = 0; done < root_bytes; done += SECTOR) {
        if (!read_sector(root_sector + done / SECTOR, sector.data())) return IsoLookup::unreadable;
        // The last sector may be partly used: a root of 3000 bytes gives limits of 2048, then 952.
        const size_t limit = root_bytes - done < SECTOR ? static_cast<size_t>(root_bytes - done) : SECTOR;
        switch (walk_sector(sector.data(), limit, name, file)) {
            case Walk::found: return IsoLookup::found;
            case Walk::bad: return IsoLookup::bad_directory;
            case Walk::next_sector: break;
        }
    }
    // A root of zero bytes also ends here, with no directory sector read.
    return IsoLookup::not_found;
}
