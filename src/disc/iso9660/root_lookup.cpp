// Finding a file among the records of a root directory (see iso9660.h).
#include <array>

#include "disc/iso9660/directory_records.h"
#include "disc/iso9660/iso9660.h"
#include "disc/iso9660/volume_descriptors.h"
#include "disc/track/data_track.h"

namespace {

// No real root comes near: at 16 MiB it would hold hundreds of thousands of
// records. Beyond it the recorded size is a lie that would take many seconds
// of reading (a root of 0xFFFFFFFF zero bytes on a device).
constexpr uint64_t MAX_ROOT_BYTES = uint64_t{16} << 20;

// The records of the file being looked up, collected across sectors: the
// extents of a multi-extent file come in consecutive records of its name.
struct Collected {
    IsoFile file;
    bool more = false;  // the last extent taken says that another follows
};

// What a record, or a sector of records, settles.
enum class Step { go_on, found, broken, compressed };

Step take_record(const DirectoryRecord& record, NameCode code, std::string_view name, Collected& collected) {
    const bool is_file = (record.flags & (FLAG_DIRECTORY | FLAG_ASSOCIATED)) == 0;
    if (!is_file || !names_file(record.name, code, name)) {
        // Between the extents of a multi-extent file, no other record may stand.
        return collected.more ? Step::broken : Step::go_on;
    }
    if (has_zisofs_entry(record.system_use)) return Step::compressed;
    collected.more = (record.flags & FLAG_MULTI_EXTENT) != 0;
    if (collected.more && record.bytes % USER_BYTES != 0) return Step::broken;  // only the last may end inside a sector
    collected.file.extents.push_back({record.first_sector, record.bytes});
    collected.file.size += record.bytes;
    return collected.more ? Step::go_on : Step::found;
}

// Walks the records of one directory sector, up to `limit` bytes of it.
Step walk_sector(const uint8_t* sector, size_t limit, NameCode code, std::string_view name, Collected& collected) {
    size_t at = 0;
    while (at < limit) {
        const size_t length = sector[at];
        if (length == 0) return Step::go_on;  // the rest of the sector is padding
        const std::optional<DirectoryRecord> record = at + length <= USER_BYTES ? parse_record(sector + at, length) : std::nullopt;
        if (!record) return Step::broken;
        const Step step = take_record(*record, code, name, collected);
        if (step != Step::go_on) return step;
        at += length;
    }
    return Step::go_on;
}

Outcome<IsoFile, IsoLookup> find_in_root(const SectorSource& read_sector, const RootDirectory& root, uint64_t volume_sectors,
                                         NameCode code, std::string_view name) {
    const uint64_t root_sectors = (root.bytes + USER_BYTES - 1) / USER_BYTES;
    if (root.bytes > MAX_ROOT_BYTES || root.first_sector + root_sectors > volume_sectors) return IsoLookup::huge_directory;
    std::array<uint8_t, USER_BYTES> sector{};
    Collected collected;
    for (uint64_t done = 0; done < root.bytes; done += USER_BYTES) {
        if (!read_sector(root.first_sector + done / USER_BYTES, sector.data())) return IsoLookup::unreadable;
        const size_t limit = root.bytes - done < USER_BYTES ? static_cast<size_t>(root.bytes - done) : USER_BYTES;
        switch (walk_sector(sector.data(), limit, code, name, collected)) {
            case Step::found: return std::move(collected.file);
            case Step::broken: return IsoLookup::bad_directory;
            case Step::compressed: return IsoLookup::compressed;
            case Step::go_on: break;
        }
    }
    return collected.more ? IsoLookup::bad_directory : IsoLookup::not_found;
}

// How far past the descriptor set the root's first sector is looked for:
// the path tables and a boot catalog stand between them on real discs.
constexpr uint64_t MAX_ORIGIN_SCAN = 1024;

// Whether a directory sector starts with the "." record of the directory at `address`.
bool starts_directory_at(const uint8_t* sector, uint64_t address) {
    const size_t length = sector[0];
    const std::optional<DirectoryRecord> record = parse_record(sector, length);
    return record && (record->flags & FLAG_DIRECTORY) != 0 && record->name.size() == 1 && record->name[0] == '\0' &&
           record->first_sector == address;
}

}  // namespace

std::optional<uint64_t> volume_origin(const SectorSource& read_sector) {
    const Outcome<VolumeRoots, IsoLookup> roots = read_volume_descriptors(read_sector, 0);
    if (!roots) return std::nullopt;
    const uint64_t root = roots->primary.first_sector;
    std::array<uint8_t, USER_BYTES> sector{};
    if (read_sector(root, sector.data()) && starts_directory_at(sector.data(), root)) return std::nullopt;
    // The root follows the descriptors (at least a primary and a terminator).
    for (uint64_t place = 18; place < 18 + MAX_ORIGIN_SCAN && place <= root; ++place) {
        if (!read_sector(place, sector.data())) return std::nullopt;
        if (starts_directory_at(sector.data(), root)) return root - place;
    }
    return std::nullopt;
}

std::optional<uint64_t> volume_end(const SectorSource& read_sector, uint64_t volume_start) {
    const Outcome<VolumeRoots, IsoLookup> roots = read_volume_descriptors(read_sector, volume_start);
    if (!roots) return std::nullopt;
    return volume_start + roots->volume_sectors;
}

Outcome<IsoFile, IsoLookup> find_root_file(const SectorSource& read_sector, std::string_view name, uint64_t volume_start) {
    const Outcome<VolumeRoots, IsoLookup> roots = read_volume_descriptors(read_sector, volume_start);
    if (!roots) return roots.error();
    // genisoimage gives a later session's own size as the volume space, its
    // extents by disc address: the volume ends that many sectors after its start.
    const uint64_t volume_end = volume_start + roots->volume_sectors;
    Outcome<IsoFile, IsoLookup> found = find_in_root(read_sector, roots->primary, volume_end, NameCode::bytes, name);
    if (found || found.error() != IsoLookup::not_found || !roots->joliet) return found;
    return find_in_root(read_sector, *roots->joliet, volume_end, NameCode::ucs2, name);
}
