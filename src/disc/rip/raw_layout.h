// Raw images given alone (.bin, .img, .mdf, .iso, whatever the name): a data
// track from the file's first byte, in frames of 2048, 2336, 2352 or 2448 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "disc/rip/rip_tracks.h"
#include "disc/track/data_track.h"
#include "host/readable_file.h"

// Bytes of an image's start that detect_raw_layout needs: frames 0 to 16 of
// the largest frame size.
constexpr size_t RAW_HEAD_BYTES = 17 * 2448;

// Tells the frame layout from the first bytes of an image (fewer than
// RAW_HEAD_BYTES when the file is shorter). 2352 and 2448: the sync pattern at
// frame 0 and at frame 16, where the volume descriptor lies, whose header's
// mode byte (1 or 2) gives the user offset (16 or 24). Without a sync pattern:
// 2048 or 2336 when "CD001" stands where an ISO 9660 volume descriptor begins
// in sector 16. Nothing when none fits.
struct FrameLayout {
    uint32_t frame_size;
    uint32_t user_offset;
};
std::optional<FrameLayout> detect_raw_layout(const uint8_t* head, size_t size);

// Fits a data track to its frames, the bytes winning over what a sheet says:
// when the track's layout (frame size and user offset) shows no volume
// descriptor at its sector 16, the layout that its first frames show is
// taken if that one does (a sheet saying MODE1/2352 over a 2048-byte image,
// as mdf2iso writes one, or mode 1 for mode 2 frames); failing that, the same
// past a 150-frame pregap that the file holds before the track's first
// sector. Only a track that runs to its file's end is fitted: the bounds of
// any other come from its sheet's frame size. `file` is the track's file,
// open. Returns whether it changed.
bool fit_track_to_frames(DataTrack& track, const host::ReadableFile& file);

// The whole file `path` as one data track, opened through `files`. Failures:
// unreadable (no regular file, or it cannot be read), unknown_layout (its
// reason naming the form when the file is one of unread_forms.h).
RipOutcome raw_tracks(const std::string& path, const host::FileOpener& files);
