/*
 * Builds the track lists that a rip gives back and words its failures. A rip of one session goes
 * through single_track(); one of several goes through SessionTracks::add(), which numbers a track
 * by its disc address, remembers where the newest session starts and lets append_by_address() trim
 * the track before. A named file that is not regular becomes a RipError in unusable_file().
 */
#include "disc/rip/rip_tracks.h"

#include <algorithm>

const char* rip_failure_text(RipFailure failure) {
    switch (failure) {
        case RipFailure::unreadable: return "cannot be read";
        case RipFailure::too_large: return "too large for a sheet or descriptor";
        case RipFailure::malformed: return "malformed";
        case RipFailure::no_data_track: return "no data track";
        case RipFailure::missing_file: return "a file it names is missing";
        case RipFailure::not_a_regular_file: return "a file it names is no regular file";
        case RipFailure::audio_length_unknown:
            return "an audio file it names is neither raw frames nor a WAVE file with a data chunk, so where the data "
                   "lies after it is not known";
        case RipFailure::name_too_long: return "the name of a file it names is too long";
        case RipFailure::track_past_end: return "the data track lies past the end of its file";
        case RipFailure::unknown_layout: return "no known frame layout";
        case RipFailure::beyond_cd_limits: return "more sessions or tracks than a CD holds";
    }
    return "unknown failure";
}

RipTracks single_track(DataTrack track) {
    track.first_sector = 0;
    RipTracks rip;
    rip.tracks.push_back(std::move(track));
    return rip;
}

void append_by_address(RipTracks& rip, DataTrack track) {
    if (!rip.tracks.empty()) {
        DataTrack& before = rip.tracks.back();
        // The difference is unsigned, so `track` must not begin before the last one. A last track
        // at 0 with 500 sectors keeps 300 when the new one begins at 300; at the same address it
        // keeps 0 and is removed.
        before.sectors = std::min(before.sectors, track.first_sector - before.first_sector);
        if (before.sectors == 0) rip.tracks.pop_back();
    }
    rip.tracks.push_back(std::move(track));
}

std::optional<RipError> unusable_file(const FoundFile& found) {
    if (found.kind == FileKind::regular) return std::nullopt;
    const RipFailure why = found.kind == FileKind::missing    ? RipFailure::missing_file
                           : found.kind == FileKind::too_long ? RipFailure::name_too_long
                                                              : RipFailure::not_a_regular_file;
    return RipError{why, found.path};
}


void SessionTracks::add(DataTrack track, uint64_t address, uint32_t session) {
    // Only the first or a higher session number moves the start, so further tracks of the same
    // session leave it at that session's first track.
    if (!last_session_ || session > *last_session_) {
        last_session_ = session;
        rip_.session_start = address;
    }
    track.first_sector = address;
    append_by_address(rip_, std::move(track));
}
