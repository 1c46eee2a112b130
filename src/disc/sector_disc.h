// A disc whose ISO 9660 file system is read as 2048-byte sectors: the data
// track of a rip or of a CHD image, a block device, or what libcdio reads of
// a CD drive or a Nero image. The sources only supply sectors, each through
// a SectorReader (track/sector_reader.h) that its opener makes (rip_disc.h,
// chd_disc.h, device_disc.h, cdio_disc.h); the lookup (Joliet, multi-extent
// files, the zisofs refusal) is this reader's.
// Messages quote the argument, '/', the archive name ("game.cue/EVEGRAPH.BIN").
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "disc/disc.h"
#include "disc/iso9660/iso9660.h"
#include "disc/track/sector_reader.h"

// Its archives are looked up in the volume descriptor set at volume_start + 16
// (volume_start: the first sector of the disc's last data session, 0 on a
// single-session disc), in the sectors that its SectorReader reads.
class SectorDisc final : public Disc {
public:
    // `shown`: the argument as the reasons name it, the full path that its
    // opener shows (host::FileOpener::shown).
    SectorDisc(std::string argument, std::string shown, std::unique_ptr<SectorReader> sectors, uint64_t volume_start = 0)
        : argument_(std::move(argument)), shown_(std::move(shown)), sectors_(std::move(sectors)),
          volume_start_(volume_start) {}

    std::string path_of(const char* name) const override { return argument_ + "/" + name; }
    std::string full_path_of(const char* name) const override { return shown_ + "/" + name; }
    Result open(const char* name) override;
    int32_t read(uint8_t* dest, int32_t size) override;
    void close() override { is_open_ = false; }
    std::string read_failure() const override;
    std::string read_notice() const override;
    // The reader's check of its whole image (SectorReader::check_whole_data).
    Result verify(const char* name, const VerifyProgress& progress) override;

private:
    std::string lookup_failure_text(IsoLookup lookup, const char* name) const;
    Outcome<IsoFile, IsoLookup> find_archive(const char* name);
    uint64_t read_addressed(uint64_t sector, uint64_t count, uint8_t* dest);
    uint64_t read_file_sectors(uint64_t first, uint64_t count, uint8_t* dest);

    std::string argument_;
    std::string shown_;
    std::unique_ptr<SectorReader> sectors_;  // used by one thread at a time, the reading one
    mutable std::mutex failure_mutex_;  // read_failure_ is asked from the decoding threads, read_notice_ too
    std::string read_failure_;          // of the open archive's first short read
    std::string read_notice_;           // the reader's notice, once it has one
    uint64_t volume_start_ = 0;
    // The file system's number of the source's sector 0: not 0 only for a
    // volume whose addresses count from an earlier point of the disc than the
    // source's start (volume_origin in iso9660.h).
    uint64_t origin_ = 0;
    bool is_open_ = false;
    IsoFile file_;            // the open archive's extents
    uint64_t position_ = 0;   // bytes asked for so far, always whole sectors
};
