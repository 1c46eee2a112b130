#include "disc/device_disc.h"

#include <memory>

#include "disc/sector_disc.h"
#include "disc/track/data_track.h"
#include "disc/track/sector_reader.h"
#include "host/host_disc.h"
#include "host/host_path.h"

#ifdef KADRIX_HAVE_CDIO
#include "disc/cdio_disc.h"
#endif

namespace {

// The sectors of a block device, as one track of 2048-byte frames.
class DeviceSectors final : public SectorReader {
public:
    // Opens the device; false when it cannot be (TrackReader::open).
    bool open(const DataTrack& track) { return reader_.open(track, host::block_devices()); }
    uint64_t read_sectors(uint64_t first, uint64_t count, uint8_t* dest) override {
        return reader_.read_sectors(first, count, dest);
    }

private:
    TrackReader reader_;
};

}  // namespace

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
    auto sectors = std::make_unique<DeviceSectors>();
    if (!sectors->open(track)) return DiscError{DiscFault::unreadable, device, "cannot read " + host::full_path(track.file)};
    return DiscOutcome(std::make_unique<SectorDisc>(device, host::full_path(device), std::move(sectors)));
}
