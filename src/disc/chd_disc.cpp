#include "disc/chd_disc.h"

#include <cstring>
#include <memory>
#include <new>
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

// The user sectors of one data track of an image, each raw frame checked as a
// drive checks it, and where it lies (TrackFrames): a frame whose parity did
// not verify is kept as it was dumped (chdman strips and rebuilds only the
// others), a zeroed or copied one too, so the hunk's CRC proves only that the
// image holds the frame of the dump. A CHD keeps no disc addresses: the
// track's place is taken from 0, as a disc's first track lies, and settled
// by its frames.
struct ChdTrackSectors {
    std::shared_ptr<ChdImage> image;
    uint32_t start;    // CHD frame of sector 0
    uint64_t sectors;  // of the track
    uint32_t frame_size;  // of the track's frames in the image
    uint32_t offset;   // of the user bytes in a frame
    std::optional<DataMode> checked;  // checked_mode of the frames
    std::string path;  // of the image, for the reasons
    std::shared_ptr<std::string> failure = std::make_shared<std::string>();  // of the last short read
    // The check of the frames, for a checked layout.
    std::shared_ptr<TrackFrames> frames =
        checked ? std::make_shared<TrackFrames>(path, *checked, frame_size, 0) : nullptr;

    // Reads user sector `sector` into dest. False when it cannot: past the
    // track's end (`failure` empty), or with why in `failure`.
    bool read(uint64_t sector, uint8_t* dest) const {
        failure->clear();
        if (sector >= sectors) return false;
        uint8_t frame[CHD_SECTOR_BYTES];
        const uint32_t at = start + static_cast<uint32_t>(sector);
        if (const ChdStatus failed = image->read_frame(at, frame)) {
            // A short read tells the run only of a damaged archive, so a hunk
            // that could not be decompressed for want of memory is thrown as
            // std::bad_alloc, which the run turns into the memory failure.
            if (failed->fault == ChdFault::out_of_memory) throw std::bad_alloc();
            *failure = host::full_path(path) + ": " + chd_error_text(*failed);
            return false;
        }
        if (frames) {
            *failure = frames->check(frame, sector, sectors, at, sector, [this](uint64_t other) { return address_of(other); });
            if (!failure->empty()) return false;
        }
        std::memcpy(dest, frame + offset, USER_BYTES);
        return true;
    }

    // The address in the header of the frame of `sector`, when that frame is
    // good by itself.
    std::optional<int64_t> address_of(uint64_t sector) const {
        uint8_t frame[CHD_SECTOR_BYTES];
        if (const ChdStatus failed = image->read_frame(start + static_cast<uint32_t>(sector), frame)) {
            if (failed->fault == ChdFault::out_of_memory) throw std::bad_alloc();
            return std::nullopt;
        }
        const FrameVerdict verdict = check_frame(frame, frame_size, *checked);
        return verdict.fault == FrameFault::none ? verdict.address : std::nullopt;
    }
};

// The error of an image that cannot be read: the memory fault when what was
// short is memory, the image unreadable otherwise.
DiscError chd_error(const std::string& argument, const ChdError& error) {
    if (error.fault == ChdFault::out_of_memory) return DiscError{DiscFault::memory, argument};
    return unreadable_chd(argument, chd_error_text(error));
}

DiscOutcome open_data_track(const std::string& argument, const DiscSettings& settings) {
    auto opened = ChdImage::open(argument, *settings.files, settings.chd_threads);
    if (!opened) return chd_error(argument, opened.error());
    const std::shared_ptr<ChdImage> image = std::move(opened.value());
    for (const ChdTrack& track : image->tracks()) {
        const std::optional<FrameKind> kind = frame_kind(track.type);
        if (!kind) continue;
        const std::optional<uint32_t> offset = user_offset(kind->mode, kind->frame_size);
        if (!offset) continue;
        const ChdTrackSectors data{image,
                                   track.start_frame,
                                   track.frames - (track.pregap_stored ? track.pregap : 0),
                                   kind->frame_size,
                                   *offset,
                                   checked_mode(kind->frame_size, *offset),
                                   argument};
        // The first volume descriptor's hunk shows at once whether the hunks can
        // be read at all (the wrong codec data, a CRC that no hunk meets).
        uint8_t sector[USER_BYTES];
        if (!data.read(FIRST_VOLUME_DESCRIPTOR, sector) && !data.failure->empty())
            return DiscError{DiscFault::unreadable, argument, *data.failure};
        auto disc = std::make_unique<SectorDisc>(
            argument,
            [data](uint64_t first, uint64_t count, uint8_t* dest) {
                uint64_t done = 0;
                while (done < count && data.read(first + done, dest + done * USER_BYTES)) ++done;
                return done;
            },
            0, [failure = data.failure] { return *failure; });
        if (data.frames) disc->set_read_notice([frames = data.frames] { return frames->notice(); });
        disc->set_whole_data_check([image, argument](const VerifyProgress& progress) -> std::string {
            const ChdStatus failed = image->check_data(progress);
            if (!failed) return {};
            if (failed->fault == ChdFault::out_of_memory) throw std::bad_alloc();
            return host::full_path(argument) + ": " + chd_error_text(*failed);
        });
        return DiscOutcome(std::move(disc));
    }
    return unreadable_chd(argument, "no data track");
}

}  // namespace

DiscOutcome open_chd_disc(const std::string& argument, const DiscSettings& settings) {
    try {
        return open_data_track(argument, settings);
    } catch (const std::bad_alloc&) {
        return DiscError{DiscFault::memory, argument};
    }
}
