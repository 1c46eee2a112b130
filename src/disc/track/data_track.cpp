#include "disc/track/data_track.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "disc/track/cd_ecc.h"

namespace {

// Frames read per call when they must be unpacked: 78 KiB at 2448 bytes a frame.
constexpr uint64_t RUN_FRAMES = 32;

}  // namespace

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

std::optional<TrackFrames> TrackFrames::of_layout(const std::string& shown, uint32_t frame_size, uint32_t offset,
                                                  int64_t first) {
    const std::optional<DataMode> mode = checked_mode(frame_size, offset);
    if (!mode) return std::nullopt;
    return TrackFrames(shown, *mode, frame_size, first);
}

TrackFrames::TrackFrames(const std::string& shown, DataMode mode, uint32_t frame_size, int64_t first)
    : file_(shown), mode_(mode), frame_size_(frame_size), place_(first) {}

std::optional<int64_t> TrackFrames::address_of(uint64_t sector, Frames& frames) const {
    uint8_t frame[RAW_SUBCHANNEL_FRAME_BYTES];
    if (!frames.read_frame(sector, frame)) return std::nullopt;
    const FrameVerdict verdict = check_frame(frame, frame_size_, mode_);
    return verdict.fault == FrameFault::none ? verdict.address : std::nullopt;
}

std::string TrackFrames::check(uint8_t* frame, uint64_t sector, uint64_t sectors, uint64_t frame_in_file, uint64_t number,
                               Frames& frames) {
    const FrameVerdict verdict = check_frame(frame, frame_size_, mode_);
    if (verdict.fault != FrameFault::none) return frame_fault_text(file_, frame_in_file, number, verdict.fault);
    const TrackPlace::AddressOf address_of = [this, &frames](uint64_t other) { return this->address_of(other, frames); };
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

bool TrackReader::open(const DataTrack& wanted, const host::FileOpener& files) {
    close();
    if (!is_known_layout(wanted.frame_size, wanted.user_offset)) return false;
    auto opened = std::make_shared<TrackFile>();
    opened->file = files.open(wanted.file);
    if (!opened->file) return false;
    opened->shown = files.shown(wanted.file);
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
    const uint64_t size = file->file->size();
    readable = size > track.start ? std::min(track.sectors, (size - track.start) / track.frame_size) : 0;
    if (track.frame_size != USER_BYTES) file->frames.resize(std::max<size_t>(file->frames.size(), RUN_FRAMES * track.frame_size));
    frame_check = TrackFrames::of_layout(file->shown, track.frame_size, track.user_offset,
                                         static_cast<int64_t>(track.first_sector));
}

void TrackReader::close() {
    // The stream closes when the last reader that shares it lets go.
    file.reset();
    readable = 0;
}

// Reads the whole frames of `count` sectors from `sector` on, all of which lie
// in the file, into `dest`; returns how many were read: all, or when the run
// cannot be read at once, those before the first frame that cannot.
uint64_t TrackReader::read_frames(uint64_t sector, uint64_t count, uint8_t* dest) const {
    const host::ReadableFile& from = *file->file;
    const uint64_t at = track.start + sector * track.frame_size;
    if (from.read_at(at, dest, static_cast<size_t>(count * track.frame_size))) return count;
    uint64_t done = 0;
    while (done < count && from.read_at(at + done * track.frame_size, dest + done * track.frame_size, track.frame_size)) ++done;
    return done;
}

// A neighbour's frame, for the check of where the track lies.
bool TrackReader::read_frame(uint64_t sector, uint8_t* frame) { return read_frames(sector, 1, frame) == 1; }

uint64_t TrackReader::read_sectors(uint64_t first, uint64_t count, uint8_t* dest) {
    failure_text.clear();
    if (first >= readable || count == 0) return 0;
    count = std::min(count, readable - first);

    // 2048-byte frames are the user bytes themselves: one read straight into dest.
    if (track.frame_size == USER_BYTES) {
        const uint64_t got = read_frames(first, count, dest);
        if (got < count) failure_text = file->file->failure();
        return got;
    }
    std::vector<uint8_t>& buffer = file->frames;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t run = std::min(RUN_FRAMES, count - done);
        const uint64_t got = read_frames(first + done, run, buffer.data());
        for (uint64_t i = 0; i < got; ++i) {
            uint8_t* const frame = buffer.data() + i * track.frame_size;
            const uint64_t sector = first + done + i;
            if (frame_check) {
                failure_text = frame_check->check(frame, sector, readable, (track.start + sector * track.frame_size) / track.frame_size,
                                             track.first_sector + sector, *this);
                if (!failure_text.empty()) return done + i;
            }
            std::memcpy(dest + (done + i) * USER_BYTES, frame + track.user_offset, USER_BYTES);
        }
        done += got;
        if (got < run) {
            // The file's own reason, when it has one (an archive's member
            // that fails its check).
            failure_text = file->file->failure();
            break;
        }
    }
    return done;
}

std::optional<std::string> RipReader::open(const std::vector<DataTrack>& tracks, const host::FileOpener& files) {
    tracks_ = tracks;
    readers_.clear();
    readers_.resize(tracks_.size());
    std::unordered_map<std::string, size_t> first_reader;  // of each file
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const auto [known, added] = first_reader.emplace(tracks_[i].file, i);
        const bool opened = added ? readers_[i].open(tracks_[i], files) : readers_[i].share(tracks_[i], readers_[known->second]);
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
