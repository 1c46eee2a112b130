/*
 * Turns a list of tracks, each a run of frames in some file, into 2048-byte sectors asked for by
 * number. RipReader finds the track that holds a number and hands the run to that track's
 * TrackReader, which seeks, reads frames, has them checked where their layout allows it and copies
 * the user bytes out. Readers of tracks in one file share its stream and buffer through a
 * TrackFile, so each read sets the position anew. A reader must be opened or shared first; a
 * closed one delivers nothing.
 */
#include "disc/track/data_track.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "disc/track/cd_ecc.h"
#include "host/host_files.h"
#include "host/host_path.h"

namespace {

// Frames read per call when they must be unpacked: 78 KiB at 2448 bytes a frame.
constexpr uint64_t RUN_FRAMES = 32;

}  // namespace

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
        // With 300 sectors from 0 and a new track at 250, 250 are kept. The new track must not
        // begin earlier than the last one: the unsigned difference would wrap and cut nothing.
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

bool is_known_layout(uint32_t frame_size, uint32_t user_offset) {
    const bool known_size = frame_size == USER_BYTES || frame_size == MODE2_FRAME_BYTES || frame_size == RAW_FRAME_BYTES ||
                            frame_size == RAW_SUBCHANNEL_FRAME_BYTES;
    // The size is tested first, so the subtraction cannot wrap. A 2352-byte frame allows offsets
    // up to 304, a 2048-byte frame only 0.
    return known_size && user_offset <= frame_size - USER_BYTES;
}

std::optional<DataMode> checked_mode(uint32_t frame_size, uint32_t offset) {
    // user_offset gives 0 for both modes here, so without this return the loop would report MODE1
    // for frames that have nothing to check.
    if (frame_size == USER_BYTES) return std::nullopt;
    for (const DataMode mode : {DataMode::mode1, DataMode::mode2})
        if (user_offset(mode, frame_size) == offset) return mode;
    return std::nullopt;
}

bool frame_is_readable(uint8_t* frame, uint32_t frame_size, DataMode mode) {
    if (frame_size != MODE2_FRAME_BYTES) return cd_check_frame(frame, mode) != FrameCheck::damaged;
    // The sync and header that the image left out count for nothing in a
    // MODE2 frame's EDC and parity.
    constexpr uint32_t CUT = CD_FRAME_BYTES - MODE2_FRAME_BYTES;
    uint8_t raw[CD_FRAME_BYTES] = {};
    std::memcpy(raw + CUT, frame, MODE2_FRAME_BYTES);
    const FrameCheck check = cd_check_frame(raw, DataMode::mode2);
    // The caller takes the user bytes from `frame`, so a correction made in the copy must go back
    // there.
    if (check == FrameCheck::corrected) std::memcpy(frame, raw + CUT, MODE2_FRAME_BYTES);
    return check != FrameCheck::damaged;
}

std::string damaged_frame_text(const std::string& file, uint64_t frame_in_file, uint64_t sector) {
    constexpr uint64_t FRAMES_A_SECOND = 75;
    const auto two_digits = [](uint64_t value) {
        std::string digits = std::to_string(value);
        if (digits.size() < 2) digits.insert(digits.begin(), '0');
        return digits;
    };
    // Frame 4666 gives 4666 / 4500 = 1 minute, 62 % 60 = 2 seconds and 4666 % 75 = 16 frames:
    // 01:02:16.
    const std::string place = two_digits(frame_in_file / (60 * FRAMES_A_SECOND)) + ":" +
                              two_digits(frame_in_file / FRAMES_A_SECOND % 60) + ":" +
                              two_digits(frame_in_file % FRAMES_A_SECOND);
    return file + ": the frame at " + place + " (sector " + std::to_string(sector) + ") is damaged beyond its parity";
}

bool TrackReader::open(const DataTrack& wanted, bool block_device) {
    // Closing first means that a failed open leaves no sectors readable from the earlier track.
    close();
    if (!is_known_layout(wanted.frame_size, wanted.user_offset)) return false;
    if (file_kind(wanted.file) != FileKind::regular && !(block_device && is_block_device(wanted.file))) return false;
    auto opened = std::make_shared<TrackFile>();
    opened->stream = host::open_input_stream(wanted.file);
    if (!opened->stream.is_open()) return false;
    opened->stream.seekg(0, std::ios::end);
    const std::streamoff end = opened->stream.tellg();
    if (end < 0) return false;
    opened->size = static_cast<uint64_t>(end);
    attach(wanted, std::move(opened));
    return true;
}

bool TrackReader::share(const DataTrack& wanted, const TrackReader& opened) {
    // `opened` must be another reader: this call drops the reader's own file.
    close();
    if (!is_known_layout(wanted.frame_size, wanted.user_offset) || opened.file == nullptr) return false;
    attach(wanted, opened.file);
    return true;
}

void TrackReader::attach(const DataTrack& wanted, std::shared_ptr<TrackFile> opened) {
    file = std::move(opened);
    track = wanted;
    // Only whole frames count: 1000000 bytes with a start of 2352 hold 424 frames of 2352 bytes. A
    // file that ends at or before the start gives 0 instead of a wrapped difference.
    readable = file->size > track.start ? std::min(track.sectors, (file->size - track.start) / track.frame_size) : 0;
    // The buffer only grows, since tracks with larger frames may share it.
    if (track.frame_size != USER_BYTES) file->frames.resize(std::max<size_t>(file->frames.size(), RUN_FRAMES * track.frame_size));
    checked = checked_mode(track.frame_size, track.user_offset);
}

void TrackReader::close() {
    // The stream closes when the last reader that shares it lets go.
    file.reset();
    readable = 0;
}

uint64_t TrackReader::read_sectors(uint64_t first, uint64_t count, uint8_t* dest) {
    failure_text.clear();
    if (first >= readable || count == 0) return 0;
    count = std::min(count, readable - first);
    std::ifstream& stream = file->stream;
    std::vector<uint8_t>& frames = file->frames;
    // A read that met the file's end, perhaps through another track's reader, leaves the stream
    // failed, and seekg would then fail too.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(track.start + first * track.frame_size));
    if (!stream) return 0;

    // 2048-byte frames are the user bytes themselves: one read straight into dest.
    if (track.frame_size == USER_BYTES) {
        stream.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(count * USER_BYTES));
        // A sector cut off by the file's end is not counted, though its first bytes may already be
        // in dest.
        return static_cast<uint64_t>(stream.gcount()) / USER_BYTES;
    }
    uint64_t done = 0;
    while (done < count) {
        const uint64_t run = std::min(RUN_FRAMES, count - done);
        stream.read(reinterpret_cast<char*>(frames.data()), static_cast<std::streamsize>(run * track.frame_size));
        const uint64_t got = static_cast<uint64_t>(stream.gcount()) / track.frame_size;
        for (uint64_t i = 0; i < got; ++i) {
            uint8_t* const frame = frames.data() + i * track.frame_size;
            if (checked && !frame_is_readable(frame, track.frame_size, *checked)) {
                const uint64_t sector = first + done + i;
                // The two numbers differ: with a start of 352800 and 2352-byte frames, sector 16
                // of the track is frame 166 of the file, while the sector named is counted from
                // first_sector.
                failure_text = damaged_frame_text(track.file, (track.start + sector * track.frame_size) / track.frame_size,
                                                  track.first_sector + sector);
                return done + i;
            }
            std::memcpy(dest + (done + i) * USER_BYTES, frame + track.user_offset, USER_BYTES);
        }
        done += got;
        // Fewer whole frames than asked for mean the file ended or could not be read; failure_text
        // stays empty.
        if (got < run) break;
    }
    return done;
}

std::optional<std::string> RipReader::open(const RipTracks& rip) {
    tracks_ = rip.tracks;
    readers_.clear();
    readers_.resize(tracks_.size());
    std::unordered_map<std::string, size_t> first_reader;  // of each file
    for (size_t i = 0; i < tracks_.size(); ++i) {
        // emplace keeps the first index for a path, and that reader is open, because a failure
        // ends the loop. Paths are compared as text.
        const auto [known, added] = first_reader.emplace(tracks_[i].file, i);
        const bool opened = added ? readers_[i].open(tracks_[i]) : readers_[i].share(tracks_[i], readers_[known->second]);
        if (!opened) return tracks_[i].file;
    }
    return std::nullopt;
}

uint64_t RipReader::read_sectors(uint64_t first, uint64_t count, uint8_t* dest) {
    failure_.clear();
    // The last track that begins at or before `first`: the tracks are in order of first_sector.
    const auto after = std::upper_bound(tracks_.begin(), tracks_.end(), first,
                                        [](uint64_t sector, const DataTrack& t) { return sector < t.first_sector; });
    uint64_t done = 0;
    // When `first` lies before every track, the search starts at track 0 and the test below ends
    // it with nothing read.
    for (auto i = static_cast<size_t>(after == tracks_.begin() ? 0 : after - tracks_.begin() - 1);
         i < tracks_.size() && done < count; ++i) {
        const uint64_t at = first + done;
        const uint64_t begin = tracks_[i].first_sector;
        if (at < begin) break;  // between two tracks: no track holds it
        if (at - begin >= readers_[i].sectors()) continue;
        const uint64_t got = readers_[i].read_sectors(at - begin, count - done, dest + done * USER_BYTES);
        done += got;
        // With 100 sectors from 0, a read of 20 from 90 gets 10 here and goes on at 100 in the
        // next track. Stopping earlier means that the count is met, with an empty failure, or that
        // the track's read fell short.
        if (begin + readers_[i].sectors() != first + done) {  // short of the track's end
            failure_ = readers_[i].failure();
            break;
        }
    }
    return done;
}
