// A disc whose ISO 9660 file system is read as 2048-byte sectors: the data
// track of a rip or of a CHD image, a block device, or what libcdio reads of
// a CD drive or a Nero image. The sources only supply sectors; the lookup
// (Joliet, multi-extent files, the zisofs refusal) is this reader's.
// Messages quote the argument, '/', the archive name ("game.cue/EVEGRAPH.BIN").
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "disc/disc.h"
#include "disc/disc_settings.h"
#include "disc/iso9660/iso9660.h"

// Reads up to `count` sectors from sector `first` of the file system on into
// `dest`, 2048 bytes each; returns how many it read, stopping at the first
// sector it cannot read. Sectors count from the data track's first on a disc
// of one session, by disc address on one of several (see volume_start).
using ReadSectors = std::function<uint64_t(uint64_t first, uint64_t count, uint8_t* dest)>;
// Why the last ReadSectors call stopped short, when the reader knows; empty otherwise.
using ReadFailureText = std::function<std::string()>;
// The reader's notice of how the frames read so far were taken (Disc::read_notice).
using ReadNoticeText = std::function<std::string()>;
// Why the source's whole image does not check (see Disc::verify); empty when
// it does. Tells `progress` how far it is. Throws std::bad_alloc when memory
// runs short.
using WholeDataCheck = std::function<std::string(const VerifyProgress& progress)>;

// Its archives are looked up in the volume descriptor set at volume_start + 16
// (volume_start: the first sector of the disc's last data session, 0 on a
// single-session disc).
class SectorDisc final : public Disc {
public:
    SectorDisc(std::string argument, ReadSectors read, uint64_t volume_start = 0, ReadFailureText why = {})
        : argument_(std::move(argument)), read_(std::move(read)), why_(std::move(why)), volume_start_(volume_start) {}

    std::string path_of(const char* name) const override { return argument_ + "/" + name; }
    std::string full_path_of(const char* name) const override;
    Result open(const char* name) override;
    int32_t read(uint8_t* dest, int32_t size) override;
    void close() override { is_open_ = false; }
    std::string read_failure() const override;
    std::string read_notice() const override;
    Result verify(const char* name, const VerifyProgress& progress) override;
    // The source's check of its whole image, where its form has one.
    void set_whole_data_check(WholeDataCheck check) { check_ = std::move(check); }
    // The source's notice of how its frames were read, asked after each read.
    void set_read_notice(ReadNoticeText notice) { notice_ = std::move(notice); }

private:
    std::string lookup_failure_text(IsoLookup lookup, const char* name) const;
    Outcome<IsoFile, IsoLookup> find_archive(const char* name);
    uint64_t read_addressed(uint64_t sector, uint64_t count, uint8_t* dest);
    uint64_t read_file_sectors(uint64_t first, uint64_t count, uint8_t* dest);

    std::string argument_;
    ReadSectors read_;
    ReadFailureText why_;
    WholeDataCheck check_;
    ReadNoticeText notice_;
    mutable std::mutex failure_mutex_;  // read_failure_ is asked from the decoding threads, read_notice_ too
    std::string read_failure_;          // of the open archive's first short read
    std::string read_notice_;           // the source's notice, once it has one
    uint64_t volume_start_ = 0;
    // The file system's number of the source's sector 0: not 0 only for a
    // volume whose addresses count from an earlier point of the disc than the
    // source's start (volume_origin in iso9660.h).
    uint64_t origin_ = 0;
    bool is_open_ = false;
    IsoFile file_;            // the open archive's extents
    uint64_t position_ = 0;   // bytes asked for so far, always whole sectors
};

// A disc on a block device: a CD drive through libcdio where it is built in,
// anything else (a loop device, a USB stick, a CD drive without libcdio) as
// 2048-byte sectors from its first byte.
DiscOutcome open_device_disc(const std::string& device, const DiscSettings& settings);

// A disc rip: a cue sheet, cdrdao .toc, CloneCD or Alcohol set, or a raw
// image given alone (`path` is an existing regular file), its files opened
// through settings.files (see locate_rip). Fails as unreadable,
// as named_file for the file that a sheet names when that is missing or no
// regular file, or as memory when a sheet's names and tracks cannot be held.
DiscOutcome open_rip_disc(const std::string& path, const DiscSettings& settings);
