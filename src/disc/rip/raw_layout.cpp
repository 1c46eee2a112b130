#include "disc/rip/raw_layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/host_path.h"
#include "disc/rip/unread_forms.h"

namespace {

constexpr uint32_t DESCRIPTOR_SECTOR = 16;

bool has_bytes(const uint8_t* head, size_t size, size_t at, const void* bytes, size_t count) {
    return at + count <= size && std::memcmp(head + at, bytes, count) == 0;
}

// A volume descriptor of ISO 9660 (any type) begins with its type byte, then "CD001".
bool has_volume_descriptor(const uint8_t* head, size_t size, size_t at) { return has_bytes(head, size, at + 1, "CD001", 5); }

// The frames of a pregap that a track's file may hold before its first sector.
constexpr uint64_t PREGAP_FRAMES = 150;

// Whether frames of `layout` from head[0] hold a volume descriptor at their
// sector 16: raw frames their sync there too.
bool shows_volume_descriptor(const uint8_t* head, size_t size, FrameLayout layout) {
    const size_t frame = size_t{DESCRIPTOR_SECTOR} * layout.frame_size;
    if (layout.frame_size >= RAW_FRAME_BYTES && !has_bytes(head, size, frame, FRAME_SYNC, sizeof FRAME_SYNC)) return false;
    return has_volume_descriptor(head, size, frame + layout.user_offset);
}

// The layout that shows a volume descriptor for frames from byte `at` of
// `file`: `given` if it does, else the one the frames show if that does.
std::optional<FrameLayout> layout_at(const host::ReadableFile& file, uint64_t at, FrameLayout given) {
    if (at >= file.size()) return std::nullopt;
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(RAW_HEAD_BYTES, file.size() - at)));
    if (!file.read_at(at, head.data(), head.size())) return std::nullopt;
    if (shows_volume_descriptor(head.data(), head.size(), given)) return given;
    const std::optional<FrameLayout> shown = detect_raw_layout(head.data(), head.size());
    if (shown && shows_volume_descriptor(head.data(), head.size(), *shown)) return shown;
    return std::nullopt;
}

// A file that fits no frame layout, named by its form when it is one that the
// program knows and does not read, else with what its first bytes look like.
RipError unknown_layout(const std::string& path, const host::ReadableFile& file, const host::FileOpener& files) {
    const auto bytes = first_bytes(file);
    if (!bytes) return RipError{RipFailure::unknown_layout};
    return RipError{RipFailure::unknown_layout, "", unknown_layout_text(path, *bytes, files)};
}

}  // namespace

std::optional<FrameLayout> detect_raw_layout(const uint8_t* head, size_t size) {
    if (has_bytes(head, size, 0, FRAME_SYNC, sizeof FRAME_SYNC)) {
        for (const uint32_t frame : {RAW_FRAME_BYTES, RAW_SUBCHANNEL_FRAME_BYTES}) {
            const size_t descriptor = static_cast<size_t>(DESCRIPTOR_SECTOR) * frame;
            if (!has_bytes(head, size, descriptor, FRAME_SYNC, sizeof FRAME_SYNC) ||
                descriptor + FRAME_MODE_BYTE >= size)
                continue;
            const uint8_t mode = head[descriptor + FRAME_MODE_BYTE];
            if (mode != 1 && mode != 2) continue;
            return FrameLayout{frame, *user_offset(mode == 1 ? DataMode::mode1 : DataMode::mode2, frame)};
        }
        return std::nullopt;
    }
    for (const uint32_t frame : {USER_BYTES, MODE2_FRAME_BYTES}) {
        const uint32_t offset = *user_offset(DataMode::mode2, frame);
        if (has_volume_descriptor(head, size, DESCRIPTOR_SECTOR * frame + offset)) return FrameLayout{frame, offset};
    }
    return std::nullopt;
}

bool fit_track_to_frames(DataTrack& track, const host::ReadableFile& file) {
    if (track.frame_size == 0) return false;
    const uint64_t end = track.start + track.sectors * track.frame_size;
    if (end > file.size() || file.size() - end >= track.frame_size) return false;
    const FrameLayout given{track.frame_size, track.user_offset};
    std::optional<FrameLayout> layout = layout_at(file, track.start, given);
    uint64_t start = track.start;
    if (layout && layout->frame_size == given.frame_size && layout->user_offset == given.user_offset) return false;
    if (!layout) {
        // A pregap in frames of the track's size, or of the size its frames show.
        for (const uint32_t frame_size : {given.frame_size, RAW_FRAME_BYTES, USER_BYTES}) {
            start = track.start + PREGAP_FRAMES * frame_size;
            layout = layout_at(file, start, given);
            if (layout && layout->frame_size == frame_size) break;
            layout.reset();
        }
        if (!layout) return false;
    }
    track.start = start;
    track.frame_size = layout->frame_size;
    track.user_offset = layout->user_offset;
    track.sectors = (file.size() - start) / track.frame_size;
    return true;
}

RipOutcome raw_tracks(const std::string& path, const host::FileOpener& files) {
    const std::unique_ptr<host::ReadableFile> file = files.open(path);
    if (!file) return RipError{RipFailure::unreadable};
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(RAW_HEAD_BYTES, file->size())));
    if (!file->read_at(0, head.data(), head.size())) return RipError{RipFailure::unreadable};

    const auto layout = detect_raw_layout(head.data(), head.size());
    if (!layout) return unknown_layout(path, *file, files);
    DataTrack track;
    track.file = path;
    track.frame_size = layout->frame_size;
    track.user_offset = layout->user_offset;
    track.sectors = file->size() / track.frame_size;
    fit_track_to_frames(track, *file);  // a pregap before the first sector
    return single_track(std::move(track));
}
