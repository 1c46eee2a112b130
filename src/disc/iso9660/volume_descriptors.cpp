#include "disc/iso9660/volume_descriptors.h"

#include <array>
#include <cstring>

#include "disc/iso9660/directory_records.h"
#include "disc/track/data_track.h"

namespace {

constexpr uint64_t FIRST_DESCRIPTOR = 16;  // sectors 0 to 15 are the system area

// Descriptor fields (ECMA-119 8.4), from the sector's first byte.
constexpr size_t DESCRIPTOR_ID = 1;          // "CD001"
constexpr size_t ESCAPE_SEQUENCES = 88;      // of a supplementary descriptor
constexpr size_t VOLUME_SPACE_SIZE = 80;     // 32-bit little-endian, then big-endian
constexpr size_t ROOT_RECORD = 156;
constexpr size_t ROOT_RECORD_LENGTH = 34;

// Descriptor types; every other type (a boot record, a partition) is passed over.
constexpr uint8_t PRIMARY = 1, SUPPLEMENTARY = 2, TERMINATOR = 255;

bool is_descriptor(const uint8_t* sector) { return std::memcmp(sector + DESCRIPTOR_ID, "CD001", 5) == 0; }

// Joliet marks its supplementary descriptor with the escape sequence of UCS-2
// level 1, 2 or 3.
bool is_joliet(const uint8_t* sector) {
    const uint8_t* escape = sector + ESCAPE_SEQUENCES;
    return sector[0] == SUPPLEMENTARY && escape[0] == '%' && escape[1] == '/' &&
           (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E');
}

std::optional<RootDirectory> root_of(const uint8_t* sector) {
    const uint8_t* record = sector + ROOT_RECORD;
    if (record[0] < ROOT_RECORD_LENGTH) return std::nullopt;
    const std::optional<DirectoryRecord> root = parse_record(record, ROOT_RECORD_LENGTH);
    if (!root) return std::nullopt;
    return RootDirectory{root->first_sector, root->bytes};
}

}  // namespace

Outcome<VolumeRoots, IsoLookup> read_volume_descriptors(const SectorSource& read_sector, uint64_t volume_start) {
    std::array<uint8_t, USER_BYTES> sector{};
    std::optional<VolumeRoots> roots;
    std::optional<RootDirectory> joliet;
    for (uint64_t n = 0; n < MAX_DESCRIPTORS; ++n) {
        if (!read_sector(volume_start + FIRST_DESCRIPTOR + n, sector.data())) return IsoLookup::unreadable;
        if (!is_descriptor(sector.data())) return roots ? IsoLookup::unterminated : IsoLookup::no_file_system;
        if (sector[0] == TERMINATOR) {
            if (!roots) return IsoLookup::no_file_system;
            roots->joliet = joliet;
            return *roots;
        }
        if (sector[0] == PRIMARY && !roots) {
            const std::optional<RootDirectory> root = root_of(sector.data());
            if (!root) return IsoLookup::bad_directory;
            roots = VolumeRoots{*root, std::nullopt, little_endian_32(sector.data() + VOLUME_SPACE_SIZE)};
        } else if (is_joliet(sector.data()) && !joliet) {
            joliet = root_of(sector.data());
            if (!joliet) return IsoLookup::bad_directory;
        }
    }
    return IsoLookup::unterminated;
}
