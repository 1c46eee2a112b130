#include "disc/cdio_disc.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <algorithm>
#include <memory>

#include "disc/sector_disc.h"
#include "disc/track/cd_frame.h"
#include "disc/track/sector_reader.h"
#include "host/host_path.h"

namespace {

driver_id_t driver_id(CdioDriver driver) {
    switch (driver) {
        case CdioDriver::cue_sheet: return DRIVER_BINCUE;
        case CdioDriver::device: return DRIVER_DEVICE;
    }
    return DRIVER_UNKNOWN;
}

// The data sectors of an open libcdio source, up to the end of its disc.
class CdioSectors final : public SectorReader {
public:
    CdioSectors(CdIo_t* source, lsn_t disc_end) : source_(source), disc_end_(static_cast<uint64_t>(disc_end)) {}
    ~CdioSectors() { cdio_destroy(source_); }
    CdioSectors(const CdioSectors&) = delete;
    CdioSectors& operator=(const CdioSectors&) = delete;

    uint64_t read_sectors(uint64_t first, uint64_t count, uint8_t* dest) override {
        // A read that runs past the end of a short image is not reported as
        // failed: only the sectors before the disc's end are asked for.
        count = std::min<uint64_t>({count, first < disc_end_ ? disc_end_ - first : 0, UINT32_MAX});
        if (count == 0) return 0;
        if (read_run(first, count, dest)) return count;
        // Something failed: deliver the sectors before the first that cannot be read.
        uint64_t done = 0;
        while (done < count && read_run(first + done, 1, dest + done * USER_BYTES)) ++done;
        return done;
    }

private:
    bool read_run(uint64_t first, uint64_t count, uint8_t* dest) const {
        return cdio_read_data_sectors(source_, dest, static_cast<lsn_t>(first), USER_BYTES, static_cast<uint32_t>(count)) ==
               DRIVER_OP_SUCCESS;
    }

    CdIo_t* source_;
    uint64_t disc_end_;  // first sector past the disc
};

}  // namespace

DiscOutcome open_cdio_disc(const std::string& source, CdioDriver driver) {
    cdio_loglevel_default = CDIO_LOG_ASSERT;  // the one-line message is the program's own
    CdIo_t* opened = cdio_open(source.c_str(), driver_id(driver));
    if (opened == nullptr) return DiscError{DiscFault::unreadable, source, "cdio_open cannot open " + host::full_path(source)};
    const lsn_t disc_end = cdio_get_disc_last_lsn(opened);
    if (disc_end == CDIO_INVALID_LSN || disc_end < 0) {
        cdio_destroy(opened);
        return DiscError{DiscFault::unreadable, source, "cdio_get_disc_last_lsn finds no end of the disc in " + host::full_path(source)};
    }
    return DiscOutcome(std::make_unique<SectorDisc>(source, host::full_path(source), std::make_unique<CdioSectors>(opened, disc_end)));
}

DiscOutcome open_cd_drive_disc(const std::string& device, const DiscSettings&) {
    return open_cdio_disc(device, CdioDriver::device);
}
