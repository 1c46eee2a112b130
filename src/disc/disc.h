// The disc interface: what the passes see of a disc, whatever its form (a
// folder, a rip, a CHD image, a device). Messages quote the path that
// path_of gives for an archive. This file declares only the interface; the
// readers behind it are in this folder (open_disc.h picks one), their formats
// in rip/, chd/ and track/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "disc/disc_error.h"
#include "disc/track/sector_reader.h"  // VerifyProgress
#include "failure.h"

// One disc, whatever form it has. At most one archive is open at a time.
class Disc {
public:
    virtual ~Disc() = default;
    // The path that messages quote for archive `name` ("EVEGRAPH.BIN").
    virtual std::string path_of(const char* name) const = 0;
    // The archive's path as a reason on standard error names it: the full,
    // normalised host path of its file, or of the image and the name.
    virtual std::string full_path_of(const char* name) const = 0;
    // What standard error says before the run goes on about how the argument
    // was read (a word taken for its drive letter); empty when nothing.
    virtual std::string notice() const { return {}; }
    // Opens archive `name` at its start; fails with Message::open, naming the
    // path that the message quotes.
    virtual Result open(const char* name) = 0;
    // Reads up to `size` bytes from the open archive's current position into
    // `dest`; returns how many it delivered.
    virtual int32_t read(uint8_t* dest, int32_t size) = 0;
    virtual void close() = 0;
    // Why the first read of the open archive that delivered less than it
    // could fell short, when the disc knows ("game.bin: the frame at 00:02:16
    // (sector 166) is damaged beyond its parity"), for the read error's
    // reason; empty otherwise. May be asked from another thread than reads.
    virtual std::string read_failure() const { return {}; }
    // What standard error says once of how the disc's frames were read so far
    // (a frame read as it stands, without the EDC that its writer left out);
    // empty while there is nothing to say. Asked between archives.
    virtual std::string read_notice() const { return {}; }
    // Does what must be done before the count-down, `progress` told how far
    // it is (in bytes): a disc read from an archive reads its members to their
    // ends, where their checks (a zip member's CRC-32) are made, so that a
    // damaged member is refused before any picture is written; the sectors
    // that the run reads are kept from that one reading. Fails as the open
    // error of archive `name`, its reason naming the archive and the member,
    // or as the memory failure. Other discs have nothing to do; a disc that
    // was not prepared prepares itself when an archive is first opened.
    virtual Result prepare(const char* name, const VerifyProgress& progress) {
        (void)name;
        (void)progress;
        return {};
    }
    // Checks the whole image as its form allows (--verify), before anything
    // is converted: a CHD image's every hunk against its map and the raw SHA-1
    // of its header (its parents' too), every data frame of a raw image by its
    // EDC and parity; a zip's or 7z's every member by the archive's own
    // check, then the disc inside. A disc of another form records nothing to
    // check and passes. Fails as the read error of archive `name`, its reason
    // naming what failed (the hunk, the sector, the member), or as the memory
    // failure. `progress` is told how far the check is, on the calling thread.
    virtual Result verify(const char* name, const VerifyProgress& progress) {
        (void)name;
        (void)progress;
        return {};
    }
};

// A disc that could be opened, or why not (worded by disc_failure).
using DiscOutcome = Outcome<std::unique_ptr<Disc>, DiscError>;

// The archive of the run (of `archives`) that `disc` lacks, as its open error
// says it; nothing when it holds them all.
std::optional<std::string> missing_archive(Disc& disc, std::span<const char* const> archives);
