#include "disc/chd_disc.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "disc/chd/chd.h"
#include "disc/sector_disc.h"
#include "disc/track/cd_frame.h"
#include "disc/track/data_track.h"
#include "disc/track/sector_reader.h"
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

// A CHD image that holds no disc that can be read, for the reason given;
// `shown`: the image as the reasons name it.
DiscError unreadable_chd(const std::string& path, const std::string& shown, const std::string& reason) {
    return DiscError{DiscFault::unreadable, path, shown + ": " + reason};
}

// The user sectors of one data track of an image, each raw frame checked as a
// drive checks it, and where it lies (TrackFrames): a frame whose parity did
// not verify is kept as it was dumped (chdman strips and rebuilds only the
// others), a zeroed or copied one too, so the hunk's CRC proves only that the
// image holds the frame of the dump. A CHD keeps no disc addresses: the
// track's place is taken from 0, as a disc's first track lies, and settled
// by its frames.
class ChdTrackSectors final : public SectorReader, private TrackFrames::Frames {
public:
    // The track of `sectors` sectors from CHD frame `start` on, its frames of
    // `frame_size` bytes with the user bytes at `offset`; the reasons name
    // the image `shown`.
    ChdTrackSectors(std::shared_ptr<ChdImage> image, uint32_t start, uint64_t sectors, uint32_t frame_size,
                    uint32_t offset, std::string shown)
        : image_(std::move(image)),
          start_(start),
          sectors_(sectors),
          offset_(offset),
          shown_(std::move(shown)),
          frames_(TrackFrames::of_layout(shown_, frame_size, offset, 0)) {}

    uint64_t read_sectors(uint64_t first, uint64_t count, uint8_t* dest) override {
        uint64_t done = 0;
        while (done < count && read(first + done, dest + done * USER_BYTES)) ++done;
        return done;
    }
    std::string read_failure() const override { return failure_; }
    std::string read_notice() const override { return frames_ ? frames_->notice() : std::string(); }
    // Every hunk against the map, and the raw SHA-1 of the image (its parents' too).
    std::string check_whole_data(const VerifyProgress& progress) override {
        const ChdStatus failed = image_->check_data(progress);
        if (!failed) return {};
        if (failed->fault == ChdFault::out_of_memory) throw std::bad_alloc();
        return shown_ + ": " + chd_error_text(*failed);
    }

private:
    // Reads user sector `sector` into dest. False when it cannot: past the
    // track's end (failure_ empty), or with why in failure_.
    bool read(uint64_t sector, uint8_t* dest) {
        failure_.clear();
        if (sector >= sectors_) return false;
        uint8_t frame[CHD_SECTOR_BYTES];
        const uint32_t at = start_ + static_cast<uint32_t>(sector);
        if (const ChdStatus failed = image_->read_frame(at, frame)) {
            // A short read tells the run only of a damaged archive, so a hunk
            // that could not be decompressed for want of memory is thrown as
            // std::bad_alloc, which the run turns into the memory failure.
            if (failed->fault == ChdFault::out_of_memory) throw std::bad_alloc();
            failure_ = shown_ + ": " + chd_error_text(*failed);
            return false;
        }
        if (frames_) {
            failure_ = frames_->check(frame, sector, sectors_, at, sector, *this);
            if (!failure_.empty()) return false;
        }
        std::memcpy(dest, frame + offset_, USER_BYTES);
        return true;
    }

    static_assert(CHD_SECTOR_BYTES <= RAW_SUBCHANNEL_FRAME_BYTES, "a CHD frame fits where TrackFrames reads one");
    bool read_frame(uint64_t sector, uint8_t* frame) override {
        if (const ChdStatus failed = image_->read_frame(start_ + static_cast<uint32_t>(sector), frame)) {
            if (failed->fault == ChdFault::out_of_memory) throw std::bad_alloc();
            return false;
        }
        return true;
    }

    std::shared_ptr<ChdImage> image_;
    uint32_t start_;    // CHD frame of sector 0
    uint64_t sectors_;  // of the track
    uint32_t offset_;   // of the user bytes in a frame
    std::string shown_;  // the image, as the reasons name it
    std::optional<TrackFrames> frames_;  // the check of the frames, for a checked layout
    std::string failure_;                // of the last short read
};

// The error of an image that cannot be read: the memory fault when what was
// short is memory, the image unreadable otherwise.
DiscError chd_error(const std::string& argument, const ChdError& error, const host::FileOpener& files) {
    if (error.fault == ChdFault::out_of_memory) return DiscError{DiscFault::memory, argument};
    return unreadable_chd(argument, files.shown(argument), chd_error_text(error));
}

DiscOutcome open_data_track(const std::string& argument, const DiscSettings& settings) {
    const host::FileOpener& files = *settings.files;
    auto opened = ChdImage::open(argument, files, settings.chd_threads);
    if (!opened) return chd_error(argument, opened.error(), files);
    const std::shared_ptr<ChdImage> image = std::move(opened.value());
    for (const ChdTrack& track : image->tracks()) {
        const std::optional<FrameKind> kind = frame_kind(track.type);
        if (!kind) continue;
        const std::optional<uint32_t> offset = user_offset(kind->mode, kind->frame_size);
        if (!offset) continue;
        auto data = std::make_unique<ChdTrackSectors>(image, track.start_frame,
                                                      track.frames - (track.pregap_stored ? track.pregap : 0),
                                                      kind->frame_size, *offset, files.shown(argument));
        // The first volume descriptor's hunk shows at once whether the hunks can
        // be read at all (the wrong codec data, a CRC that no hunk meets).
        uint8_t sector[USER_BYTES];
        if (data->read_sectors(FIRST_VOLUME_DESCRIPTOR, 1, sector) == 0 && !data->read_failure().empty())
            return DiscError{DiscFault::unreadable, argument, data->read_failure()};
        return DiscOutcome(std::make_unique<SectorDisc>(argument, files.shown(argument), std::move(data)));
    }
    return unreadable_chd(argument, files.shown(argument), "no data track");
}

}  // namespace

DiscOutcome open_chd_disc(const std::string& argument, const DiscSettings& settings) {
    try {
        return open_data_track(argument, settings);
    } catch (const std::bad_alloc&) {
        return DiscError{DiscFault::memory, argument};
    }
}
