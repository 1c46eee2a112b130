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
    return known_size && user_offset <= frame_size - USER_BYTES;
}

std::optional<DataMode> checked_mode(uint32_t frame_size, uint32_t offset) {
    if (frame_size == USER_BYTES) return std::nullopt;
    for (const DataMode mode : {DataMode::mode1, DataMode::mode2})
        if (user_offset(mode, frame_size) == offset) return mode;
    return std::nullopt;
}

namespace {

bool is_all_zero(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

FrameVerdict check_raw_frame(uint8_t* frame, DataMode mode) {
    const bool has_sync = std::memcmp(frame, FRAME_SYNC, sizeof FRAME_SYNC) == 0;
    if (!has_sync) {
        if (is_all_zero(frame, CD_FRAME_BYTES)) return {FrameFault::zeroed};
        // A MODE2 frame's EDC and parity leave out the sync and the header:
        // nothing vouches for the frame. A MODE1 frame's EDC covers them.
        if (mode == DataMode::mode2) return {FrameFault::no_sync};
        std::memcpy(frame, FRAME_SYNC, sizeof FRAME_SYNC);
    }
    const FrameCheck check = cd_check_frame(frame, mode);
    if (check == FrameCheck::damaged) return {has_sync ? FrameFault::damaged : FrameFault::no_sync};
    // Without an EDC, only a right sync and header show it to be a frame.
    if (check == FrameCheck::no_edc && !has_sync) return {FrameFault::no_sync};
    if (frame[FRAME_MODE_BYTE] != (mode == DataMode::mode1 ? 1 : 2)) return {FrameFault::wrong_mode};
    return {FrameFault::none, check == FrameCheck::no_edc, header_address(frame)};
}

// A 2336-byte frame: the sync and header that the image left out count for
// nothing in a MODE2 frame's EDC and parity. Without them nothing tells a
// frame written without its EDC from a damaged one.
FrameVerdict check_cut_frame(uint8_t* frame) {
    constexpr uint32_t CUT = CD_FRAME_BYTES - MODE2_FRAME_BYTES;
    uint8_t raw[CD_FRAME_BYTES] = {};
    std::memcpy(raw + CUT, frame, MODE2_FRAME_BYTES);
    const FrameCheck check = cd_check_frame(raw, DataMode::mode2);
    if (check == FrameCheck::corrected) std::memcpy(frame, raw + CUT, MODE2_FRAME_BYTES);
    if (check == FrameCheck::damaged || check == FrameCheck::no_edc) return {FrameFault::damaged};
    return {};
}

std::string two_digits(uint64_t value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 2) digits.insert(digits.begin(), '0');
    return digits;
}

// minute:second:frame of `frames` frames, as a cue sheet gives a time.
std::string minutes_seconds_frames(uint64_t frames) {
    constexpr uint64_t FRAMES_A_SECOND = 75;
    return two_digits(frames / (60 * FRAMES_A_SECOND)) + ":" + two_digits(frames / FRAMES_A_SECOND % 60) + ":" +
           two_digits(frames % FRAMES_A_SECOND);
}

// "game.bin: the frame at 00:02:16 (sector 166) ", before what is said of it.
std::string frame_place(const std::string& file, uint64_t frame_in_file, uint64_t sector) {
    return file + ": the frame at " + minutes_seconds_frames(frame_in_file) + " (sector " + std::to_string(sector) + ") ";
}

}  // namespace

FrameVerdict check_frame(uint8_t* frame, uint32_t frame_size, DataMode mode) {
    return frame_size == MODE2_FRAME_BYTES ? check_cut_frame(frame) : check_raw_frame(frame, mode);
}

bool frame_is_readable(uint8_t* frame, uint32_t frame_size, DataMode mode) {
    return check_frame(frame, frame_size, mode).fault == FrameFault::none;
}

bool TrackPlace::holds(uint64_t sector, int64_t address, uint64_t sectors, const AddressOf& address_of) {
    const int64_t shown = address - static_cast<int64_t>(sector);
    if (shown == start_ || settled_) {
        settled_ = true;
        return shown == start_;
    }
    // The next two frames, or the ones before where the track ends.
    std::optional<int64_t> others[2];
    size_t found = 0;
    for (const int64_t step : {1, 2, -1, -2}) {
        const int64_t other = static_cast<int64_t>(sector) + step;
        if (found == 2 || other < 0 || static_cast<uint64_t>(other) >= sectors) continue;
        if (const std::optional<int64_t> at = address_of(static_cast<uint64_t>(other))) others[found] = *at - other;
        ++found;
    }
    std::optional<int64_t> agreed;
    if (others[0] && others[0] == others[1])
        agreed = others[0];
    else if (others[0] == shown || others[1] == shown)
        agreed = shown;
    if (!agreed) return false;
    start_ = *agreed;
    settled_ = true;
    return shown == start_;
}

TrackFrames::TrackFrames(const std::string& file, DataMode mode, uint32_t frame_size, int64_t first)
    : file_(host::full_path(file)), mode_(mode), frame_size_(frame_size), place_(first) {}

std::string TrackFrames::check(uint8_t* frame, uint64_t sector, uint64_t sectors, uint64_t frame_in_file, uint64_t number,
                               const TrackPlace::AddressOf& address_of) {
    const FrameVerdict verdict = check_frame(frame, frame_size_, mode_);
    if (verdict.fault != FrameFault::none) return frame_fault_text(file_, frame_in_file, number, verdict.fault);
    // A 2336-byte frame keeps no header to say where it lies.
    if (frame_size_ != MODE2_FRAME_BYTES &&
        (!verdict.address || !place_.holds(sector, *verdict.address, sectors, address_of)))
        return misplaced_frame_text(file_, frame_in_file, number, frame, place_.start() + static_cast<int64_t>(sector));
    if (verdict.without_edc && notice_.empty()) notice_ = without_edc_notice(file_, frame_in_file, number);
    return {};
}

std::string damaged_frame_text(const std::string& file, uint64_t frame_in_file, uint64_t sector) {
    return frame_fault_text(file, frame_in_file, sector, FrameFault::damaged);
}

std::string frame_fault_text(const std::string& file, uint64_t frame_in_file, uint64_t sector, FrameFault fault) {
    const char* what = "";
    switch (fault) {
        case FrameFault::none: break;
        case FrameFault::zeroed: what = "is all zero bytes, as a ripper writes a sector that the drive could not read"; break;
        case FrameFault::no_sync: what = "does not begin with the sync pattern of a frame"; break;
        case FrameFault::damaged: what = "is damaged beyond its parity"; break;
        case FrameFault::wrong_mode: what = "has another mode in its header than its track"; break;
        case FrameFault::misplaced: what = "has another address in its header than its own"; break;
    }
    return frame_place(file, frame_in_file, sector) + what;
}

std::string misplaced_frame_text(const std::string& file, uint64_t frame_in_file, uint64_t sector, const uint8_t* frame,
                                 int64_t own) {
    // The header's bytes as they stand: BCD shows as its digits.
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string header;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t byte = frame[FRAME_ADDRESS_AT + i];
        if (i > 0) header += ':';
        header += HEX[byte >> 4];
        header += HEX[byte & 0x0F];
    }
    const int64_t counted = own + ADDRESS_LEAD_FRAMES;
    const std::string own_text = counted < 0 ? std::to_string(own) : minutes_seconds_frames(static_cast<uint64_t>(counted));
    return frame_place(file, frame_in_file, sector) + "has the address " + header + " in its header, where its own is " +
           own_text + ": a frame from another place";
}

std::string without_edc_notice(const std::string& file, uint64_t frame_in_file, uint64_t sector) {
    return frame_place(file, frame_in_file, sector) +
           "has neither EDC nor parity (all zero, as some converters write frames); read as it stands, as is any other "
           "frame like it";
}

bool TrackReader::open(const DataTrack& wanted, bool block_device, const host::FileOpener* files) {
    close();
    if (!is_known_layout(wanted.frame_size, wanted.user_offset)) return false;
    if (file_kind(wanted.file) != FileKind::regular && !(block_device && is_block_device(wanted.file))) return false;
    auto opened = std::make_shared<TrackFile>();
    if (files != nullptr) {
        opened->opened = files->open(wanted.file);
        if (!opened->opened) return false;
        opened->size = opened->opened->size();
        attach(wanted, std::move(opened));
        return true;
    }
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
    close();
    if (!is_known_layout(wanted.frame_size, wanted.user_offset) || opened.file == nullptr) return false;
    attach(wanted, opened.file);
    return true;
}

void TrackReader::attach(const DataTrack& wanted, std::shared_ptr<TrackFile> opened) {
    file = std::move(opened);
    track = wanted;
    readable = file->size > track.start ? std::min(track.sectors, (file->size - track.start) / track.frame_size) : 0;
    if (track.frame_size != USER_BYTES) file->frames.resize(std::max<size_t>(file->frames.size(), RUN_FRAMES * track.frame_size));
    checked = checked_mode(track.frame_size, track.user_offset);
    frame_check.reset();
    if (checked) frame_check.emplace(track.file, *checked, track.frame_size, static_cast<int64_t>(track.first_sector));
}

void TrackReader::close() {
    file.reset();
    readable = 0;
}

uint64_t TrackReader::read_bytes(uint64_t offset, uint8_t* dest, uint64_t count) {
    if (file->opened) {
        // Within the file's size (sectors() keeps reads there): all of it, or
        // nothing, and then the file's reason when it has one (an archive's
        // member that fails its check).
        const uint64_t within = offset < file->size ? std::min(count, file->size - offset) : 0;
        if (within > 0 && file->opened->read_at(offset, dest, static_cast<size_t>(within))) return within;
        failure_text = file->opened->failure();
        return 0;
    }
    std::ifstream& stream = file->stream;
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(offset));
    if (!stream) return 0;
    stream.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(count));
    return static_cast<uint64_t>(stream.gcount());
}

// The address in the header of the frame of `sector`, when that frame is good
// by itself.
std::optional<int64_t> TrackReader::address_of(uint64_t sector) {
    std::vector<uint8_t> frame(track.frame_size);
    if (read_bytes(track.start + sector * track.frame_size, frame.data(), frame.size()) != frame.size())
        return std::nullopt;
    const FrameVerdict verdict = check_frame(frame.data(), track.frame_size, *checked);
    return verdict.fault == FrameFault::none ? verdict.address : std::nullopt;
}

uint64_t TrackReader::read_sectors(uint64_t first, uint64_t count, uint8_t* dest) {
    failure_text.clear();
    if (first >= readable || count == 0) return 0;
    count = std::min(count, readable - first);
    std::vector<uint8_t>& buffer = file->frames;
    const auto offset_of = [&](uint64_t sector) { return track.start + sector * track.frame_size; };

    // 2048-byte frames are the user bytes themselves: one read straight into dest.
    if (track.frame_size == USER_BYTES) return read_bytes(offset_of(first), dest, count * USER_BYTES) / USER_BYTES;
    const TrackPlace::AddressOf address_of = [this](uint64_t sector) { return this->address_of(sector); };
    uint64_t done = 0;
    while (done < count) {
        const uint64_t run = std::min(RUN_FRAMES, count - done);
        const uint64_t got =
            read_bytes(offset_of(first + done), buffer.data(), run * track.frame_size) / track.frame_size;
        for (uint64_t i = 0; i < got; ++i) {
            uint8_t* const frame = buffer.data() + i * track.frame_size;
            const uint64_t sector = first + done + i;
            if (frame_check) {
                failure_text = frame_check->check(frame, sector, readable, (track.start + sector * track.frame_size) / track.frame_size,
                                             track.first_sector + sector, address_of);
                if (!failure_text.empty()) return done + i;
            }
            std::memcpy(dest + (done + i) * USER_BYTES, frame + track.user_offset, USER_BYTES);
        }
        done += got;
        if (got < run) break;
    }
    return done;
}

std::optional<std::string> RipReader::open(const RipTracks& rip, const host::FileOpener* files) {
    tracks_ = rip.tracks;
    readers_.clear();
    readers_.resize(tracks_.size());
    std::unordered_map<std::string, size_t> first_reader;  // of each file
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const auto [known, added] = first_reader.emplace(tracks_[i].file, i);
        const bool opened = added ? readers_[i].open(tracks_[i], false, files)
                                  : readers_[i].share(tracks_[i], readers_[known->second]);
        if (!opened) return tracks_[i].file;
    }
    return std::nullopt;
}

std::string RipReader::notice() const {
    for (const TrackReader& reader : readers_)
        if (std::string notice = reader.notice(); !notice.empty()) return notice;
    return {};
}

uint64_t RipReader::read_sectors(uint64_t first, uint64_t count, uint8_t* dest) {
    failure_.clear();
    // The last track that begins at or before `first`: the tracks are in order of first_sector.
    const auto after = std::upper_bound(tracks_.begin(), tracks_.end(), first,
                                        [](uint64_t sector, const DataTrack& t) { return sector < t.first_sector; });
    uint64_t done = 0;
    for (auto i = static_cast<size_t>(after == tracks_.begin() ? 0 : after - tracks_.begin() - 1);
         i < tracks_.size() && done < count; ++i) {
        const uint64_t at = first + done;
        const uint64_t begin = tracks_[i].first_sector;
        if (at < begin) break;  // between two tracks: no track holds it
        if (at - begin >= readers_[i].sectors()) continue;
        const uint64_t got = readers_[i].read_sectors(at - begin, count - done, dest + done * USER_BYTES);
        done += got;
        if (begin + readers_[i].sectors() != first + done) {  // short of the track's end
            failure_ = readers_[i].failure();
            break;
        }
    }
    return done;
}
