#include "disc/chd_disc.h"

#include <cstring>
#include <memory>
#include <optional>

#include "disc/chd/chd.h"
#include "disc/sector_disc.h"
#include "disc/track/cd_frame.h"
#include "disc/track/data_track.h"
#include "host/host_path.h"

namespace {

constexpr uint32_t FIRST_VOLUME_DESCRIPTOR = 16;  // of the file system, after its system area

// The mode and the frame size that a kind of data track keeps in the image;
// nothing for a track that holds no file system.
struct FrameKind {
    DataMode mode;
    uint32_t frame_size;
};
std::optional<FrameKind> frame_kind(ChdTrackType type) {
    switch (type) {
        case ChdTrackType::mode1_raw: return FrameKind{DataMode::mode1, RAW_FRAME_BYTES};
        case ChdTrackType::mode2_raw: return FrameKind{DataMode::mode2, RAW_FRAME_BYTES};  // form 1, as data tracks are
        case ChdTrackType::mode1: return FrameKind{DataMode::mode1, USER_BYTES};
        case ChdTrackType::mode2_form1: return FrameKind{DataMode::mode2, USER_BYTES};
        case ChdTrackType::mode2:
        case ChdTrackType::mode2_form_mix: return FrameKind{DataMode::mode2, MODE2_FRAME_BYTES};
        case ChdTrackType::audio:
        case ChdTrackType::mode2_form2: return std::nullopt;
    }
    return std::nullopt;
}

// A CHD image that holds no disc that can be read, for the reason given.
DiscError unreadable_chd(const std::string& path, const std::string& reason) {
    return DiscError{DiscFault::unreadable, path, host::full_path(path) + ": " + reason};
}

// The user sectors of one data track of an image.
struct ChdTrackSectors {
    std::shared_ptr<ChdImage> image;
    uint32_t start;    // CHD frame of sector 0
    uint64_t sectors;  // of the track
    uint32_t offset;   // of the user bytes in a frame

    ChdStatus read(uint64_t sector, uint8_t* dest) const {
        if (sector >= sectors) return ChdError{ChdFault::frame_past_end};
        uint8_t frame[CHD_SECTOR_BYTES];
        ChdStatus failed = image->read_frame(start + static_cast<uint32_t>(sector), frame);
        if (!failed) std::memcpy(dest, frame + offset, USER_BYTES);
        return failed;
    }
};

}  // namespace

DiscOutcome open_chd_disc(const std::string& argument, const DiscSettings& settings) {
    auto opened = ChdImage::open(argument, settings.chd_threads);
    if (!opened) return unreadable_chd(argument, chd_error_text(opened.error()));
    const std::shared_ptr<ChdImage> image = std::move(opened.value());
    for (const ChdTrack& track : image->tracks()) {
        const std::optional<FrameKind> kind = frame_kind(track.type);
        if (!kind) continue;
        const std::optional<uint32_t> offset = user_offset(kind->mode, kind->frame_size);
        if (!offset) continue;
        const ChdTrackSectors data{image, track.start_frame, track.frames - (track.pregap_stored ? track.pregap : 0),
                                   *offset};
        // The first volume descriptor's hunk shows at once whether the hunks can
        // be read at all (the wrong codec data, a CRC that no hunk meets).
        uint8_t sector[USER_BYTES];
        if (const ChdStatus failed = data.read(FIRST_VOLUME_DESCRIPTOR, sector);
            failed && failed->fault != ChdFault::frame_past_end)
            return unreadable_chd(argument, chd_error_text(*failed));
        return DiscOutcome(std::make_unique<SectorDisc>(argument, [data](uint64_t first, uint64_t count, uint8_t* dest) {
            uint64_t done = 0;
            while (done < count && !data.read(first + done, dest + done * USER_BYTES)) ++done;
            return done;
        }));
    }
    return unreadable_chd(argument, "no data track");
}
