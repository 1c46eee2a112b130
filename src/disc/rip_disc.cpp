#include "disc/rip_disc.h"

#include <memory>
#include <new>
#include <optional>

#include "disc/iso9660/iso9660.h"
#include "disc/rip/rip.h"
#include "disc/sector_disc.h"
#include "disc/track/data_track.h"
#include "disc/track/sector_reader.h"
#include "disc/track/track_verify.h"

namespace {

// The sectors of a rip's data tracks (RipReader), and the check of all their
// frames (WholeTrackCheck), both opened while the files are there.
class RipSectors final : public SectorReader {
public:
    RipSectors(uint64_t session_start, int threads) : session_start_(session_start), threads_(threads) {}

    // Opens the reader and the check of `tracks`; nothing when both opened,
    // else the first file that did not.
    std::optional<std::string> open(const std::vector<DataTrack>& tracks, const host::FileOpener& files) {
        if (auto failed = reader_.open(tracks, files)) return failed;
        return whole_.open(tracks, files);
    }

    uint64_t read_sectors(uint64_t first, uint64_t count, uint8_t* dest) override {
        return reader_.read_sectors(first, count, dest);
    }
    std::string read_failure() const override { return reader_.failure(); }
    std::string read_notice() const override { return reader_.notice(); }

    // The frames of the file system's volume: a volume that cannot be told
    // is checked to the tracks' ends.
    std::string check_whole_data(const VerifyProgress& progress) override {
        const SectorSource one_sector = [this](uint64_t sector, uint8_t* dest) {
            return reader_.read_sectors(sector, 1, dest) == 1;
        };
        return whole_.check(volume_end(one_sector, session_start_).value_or(UINT64_MAX), threads_, progress);
    }

private:
    RipReader reader_;
    WholeTrackCheck whole_;
    uint64_t session_start_;
    int threads_;
};

// A disc that cannot be read at all, for the reason given.
DiscError unreadable(const std::string& argument, std::string reason) {
    return DiscError{DiscFault::unreadable, argument, std::move(reason)};
}

// The failure of a rip that cannot be read: that of the file that the sheet
// names when that is missing or no regular file, else that of the argument.
DiscError rip_open_error(const std::string& path, const RipError& error, const host::FileOpener& files) {
    if (!error.file.empty()) return DiscError{DiscFault::named_file, error.file, rip_reason(path, error, files)};
    return unreadable(path, rip_reason(path, error, files));
}

DiscOutcome rip_disc(const std::string& path, const DiscSettings& settings) {
    const host::FileOpener& files = *settings.files;
    const RipOutcome rip = locate_rip(path, files);
    if (!rip) return rip_open_error(path, rip.error(), files);
    auto sectors = std::make_unique<RipSectors>(rip->session_start, settings.chd_threads);
    if (const auto failed = sectors->open(rip->tracks, files)) return unreadable(path, "cannot read " + files.shown(*failed));
    return DiscOutcome(std::make_unique<SectorDisc>(path, files.shown(path), std::move(sectors), rip->session_start));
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
