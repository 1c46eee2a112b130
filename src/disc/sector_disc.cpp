#include "disc/sector_disc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc/rip/rip.h"
#include "disc/track/data_track.h"
#include "disc/track/track_verify.h"
#include "host/host_disc.h"
#include "host/host_path.h"

#ifdef KADRIX_HAVE_CDIO
#include "disc/cdio_disc.h"
#endif

std::string SectorDisc::full_path_of(const char* name) const { return host::full_path(argument_) + "/" + name; }

std::string SectorDisc::lookup_failure_text(IsoLookup lookup, const char* name) const {
    const std::string image = host::full_path(argument_);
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
    return read_(sector - origin_, count, dest);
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
    if (!check_) return {};
    try {
        std::string why = check_(progress);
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
        if (notice_) {
            // Taken on the reading thread: the source is used by one thread at a time.
            const std::lock_guard<std::mutex> lock(failure_mutex_);
            if (read_notice_.empty()) read_notice_ = notice_();
        }
        if (got < wanted) {
            const std::lock_guard<std::mutex> lock(failure_mutex_);
            if (read_failure_.empty() && why_) read_failure_ = why_();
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

namespace {

// A disc that cannot be read at all, for the reason given.
DiscError unreadable(const std::string& argument, std::string reason) {
    return DiscError{DiscFault::unreadable, argument, std::move(reason)};
}

// A block device read through a TrackReader that the disc shares with nobody.
DiscOutcome track_disc(const std::string& argument, const DataTrack& track) {
    auto reader = std::make_shared<TrackReader>();
    if (!reader->open(track, true)) return unreadable(argument, "cannot read " + host::full_path(track.file));
    return DiscOutcome(std::make_unique<SectorDisc>(argument, [reader](uint64_t first, uint64_t count, uint8_t* dest) {
        return reader->read_sectors(first, count, dest);
    }));
}

// The failure of a rip that cannot be read: that of the file that the sheet
// names when that is missing or no regular file, else that of the argument.
DiscError rip_open_error(const std::string& path, const RipError& error) {
    if (!error.file.empty()) return DiscError{DiscFault::named_file, error.file, rip_reason(path, error)};
    return unreadable(path, rip_reason(path, error));
}

DiscOutcome rip_disc(const std::string& path, const DiscSettings& settings) {
    const RipOutcome rip = locate_rip(path);
    if (!rip) return rip_open_error(path, rip.error());
    auto reader = std::make_shared<RipReader>();
    if (const auto failed = reader->open(*rip, settings.files))
        return unreadable(path, "cannot read " + host::full_path(*failed));
    auto disc = std::make_unique<SectorDisc>(
        path, [reader](uint64_t first, uint64_t count, uint8_t* dest) { return reader->read_sectors(first, count, dest); },
        rip->session_start, [reader] { return reader->failure(); });
    disc->set_read_notice([reader] { return reader->notice(); });
    auto whole = std::make_shared<WholeTrackCheck>();
    if (const auto failed = whole->open(rip->tracks, settings.files))
        return unreadable(path, "cannot read " + host::full_path(*failed));
    disc->set_whole_data_check([whole, reader, start = rip->session_start,
                                threads = settings.chd_threads](const VerifyProgress& progress) {
        // The frames of the file system's volume: a volume that cannot be
        // told is checked to the tracks' ends.
        const SectorSource one_sector = [&reader](uint64_t sector, uint8_t* dest) {
            return reader->read_sectors(sector, 1, dest) == 1;
        };
        return whole->check(volume_end(one_sector, start).value_or(UINT64_MAX), threads, progress);
    });
    return DiscOutcome(std::move(disc));
}

}  // namespace

DiscOutcome open_rip_disc(const std::string& path, const DiscSettings& settings) {
    // A sheet's names, tracks and paths are the only things here that grow
    // with what the user gives: running out of memory for them is the memory
    // failure, not a crash.
    try {
        return rip_disc(path, settings);
    } catch (const std::bad_alloc&) {
        return DiscError{DiscFault::memory, path};
    }
}

DiscOutcome open_device_disc(const std::string& device, const DiscSettings& settings) {
#ifdef KADRIX_HAVE_CDIO
    if (host::is_cd_drive(device)) return open_cd_drive_disc(device, settings);
#else
    (void)settings;
#endif
    DataTrack track;
    track.file = device;
    track.frame_size = USER_BYTES;
    track.sectors = UINT64_MAX;  // as many as the device holds
    return track_disc(device, track);
}
