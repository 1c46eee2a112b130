#include "disc/sector_disc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc/track/cd_frame.h"

std::string SectorDisc::lookup_failure_text(IsoLookup lookup, const char* name) const {
    const std::string& image = shown_;
    switch (lookup) {
        case IsoLookup::unreadable: return "cannot read the ISO 9660 file system of " + image;
        case IsoLookup::no_file_system: return "no ISO 9660 file system in " + image;
        case IsoLookup::unterminated: return "the ISO 9660 volume descriptors of " + image + " have no terminator";
        case IsoLookup::bad_directory: return "a broken ISO 9660 directory record in the root of " + image;
        case IsoLookup::huge_directory: return "the root directory of " + image + " claims a size that no real one has";
        case IsoLookup::not_found: return std::string(name) + " is not in the root of " + image;
        case IsoLookup::compressed:
            return std::string(name) + " in " + image + " is compressed with zisofs, which kadrix does not read";
    }
    return "";
}

// Reads sectors by the number the file system gives them.
uint64_t SectorDisc::read_addressed(uint64_t sector, uint64_t count, uint8_t* dest) {
    if (sector < origin_) return 0;
    return sectors_->read_sectors(sector - origin_, count, dest);
}

// Looks the archive up in the root. A volume whose descriptors stand where
// they should but whose root cannot be found where its addresses point is
// looked up again with its addresses counted from the origin they give (the
// data session of a CD-Extra disc that the source gives as its only track).
Outcome<IsoFile, IsoLookup> SectorDisc::find_archive(const char* name) {
    const SectorSource one_sector = [this](uint64_t sector, uint8_t* dest) { return read_addressed(sector, 1, dest) == 1; };
    Outcome<IsoFile, IsoLookup> found = find_root_file(one_sector, name, volume_start_);
    if (found || volume_start_ != 0 || origin_ != 0) return found;
    switch (found.error()) {
        case IsoLookup::unreadable:
        case IsoLookup::bad_directory:
        case IsoLookup::huge_directory:
        case IsoLookup::not_found: break;
        case IsoLookup::no_file_system:
        case IsoLookup::unterminated:
        case IsoLookup::compressed: return found;
    }
    const std::optional<uint64_t> origin = volume_origin(one_sector);
    if (!origin) return found;
    // The descriptors stand at the source's sector 16, which the volume's
    // addresses number origin + 16.
    origin_ = volume_start_ = *origin;
    return find_root_file(one_sector, name, volume_start_);
}

Result SectorDisc::open(const char* name) {
    close();
    Outcome<IsoFile, IsoLookup> found = find_archive(name);
    if (!found) return Failure{Message::open, path_of(name), lookup_failure_text(found.error(), name)};
    file_ = std::move(*found);
    // A zisofs file is known by its first bytes too, whichever tree led here
    // and whether or not it carried the filter's entry: refused before any
    // of its pictures is written. The first member's read reads this sector
    // again.
    uint8_t first[USER_BYTES];
    const uint64_t first_bytes = std::min<uint64_t>(file_.size, USER_BYTES);
    if (first_bytes > 0 && read_file_sectors(0, 1, first) == 1 && starts_as_zisofs(first, first_bytes)) {
        file_ = {};
        return Failure{Message::open, path_of(name), lookup_failure_text(IsoLookup::compressed, name)};
    }
    position_ = 0;
    is_open_ = true;
    const std::lock_guard<std::mutex> lock(failure_mutex_);
    read_failure_.clear();
    return {};
}

Result SectorDisc::verify(const char* name, const VerifyProgress& progress) {
    try {
        std::string why = sectors_->check_whole_data(progress);
        if (why.empty()) return {};
        return Failure{Message::read, path_of(name), std::move(why)};
    } catch (const std::bad_alloc&) {
        return Failure{Message::memory, ""};
    }
}

std::string SectorDisc::read_failure() const {
    const std::lock_guard<std::mutex> lock(failure_mutex_);
    return read_failure_;
}

std::string SectorDisc::read_notice() const {
    const std::lock_guard<std::mutex> lock(failure_mutex_);
    return read_notice_;
}

// Reads up to `count` sectors of the open archive from its sector `first` on,
// across its extents; returns how many it read.
uint64_t SectorDisc::read_file_sectors(uint64_t first, uint64_t count, uint8_t* dest) {
    uint64_t done = 0;
    for (const IsoExtent& extent : file_.extents) {
        if (done == count) break;
        const uint64_t sectors = (extent.bytes + USER_BYTES - 1) / USER_BYTES;
        if (first >= sectors) {
            first -= sectors;
            continue;
        }
        const uint64_t wanted = std::min(count - done, sectors - first);
        const uint64_t got = read_addressed(extent.first_sector + first, wanted, dest + done * USER_BYTES);
        done += got;
        {
            // Taken on the reading thread: the reader is used by one thread at a time.
            const std::lock_guard<std::mutex> lock(failure_mutex_);
            if (read_notice_.empty()) read_notice_ = sectors_->read_notice();
        }
        if (got < wanted) {
            const std::lock_guard<std::mutex> lock(failure_mutex_);
            if (read_failure_.empty()) read_failure_ = sectors_->read_failure();
            break;
        }
        first = 0;
    }
    return done;
}

int32_t SectorDisc::read(uint8_t* dest, int32_t size) {
    if (!is_open_ || size <= 0) return 0;
    const uint64_t left = file_.size > position_ ? file_.size - position_ : 0;
    const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(size), left);
    const uint64_t whole = wanted / USER_BYTES;
    const uint64_t part = wanted % USER_BYTES;
    const uint64_t first = position_ / USER_BYTES;
    uint64_t delivered = read_file_sectors(first, whole, dest) * USER_BYTES;
    if (delivered == whole * USER_BYTES && part != 0) {
        // The archive's last sector holds less than a sector of it.
        uint8_t sector[USER_BYTES];
        if (read_file_sectors(first + whole, 1, sector) == 1) {
            std::memcpy(dest + delivered, sector, part);
            delivered += part;
        }
    }
    // The next read starts after all the sectors asked for, readable or not, so
    // that a bad sector cannot shift the members that follow it.
    position_ += (wanted + USER_BYTES - 1) / USER_BYTES * USER_BYTES;
    return static_cast<int32_t>(delivered);
}
