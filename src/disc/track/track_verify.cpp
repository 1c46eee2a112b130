#include "disc/track/track_verify.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>


namespace {

// Frames a thread reads and checks at a time: large reads, and fine enough
// that the threads end together and the progress moves.
constexpr uint64_t CHUNK_FRAMES = 512;

// One track's frames, shared by the threads that check them in chunks, lowest
// first; the first failure by sector wins, so every thread stops at the chunk
// where one was found.
class TrackSweep {
public:
    TrackSweep(const DataTrack& track, DataMode mode, const host::ReadableFile& file, const std::string& shown,
               uint64_t sectors)
        : track_(track), mode_(mode), file_(file), shown_(shown), sectors_(sectors),
          chunks_((sectors + CHUNK_FRAMES - 1) / CHUNK_FRAMES) {}

    // Checks chunks until none is left or one before failed; calls `between`
    // after each chunk. Whether memory was short is kept, not thrown.
    void work(const std::function<void()>& between) {
        try {
            std::vector<uint8_t> frames(CHUNK_FRAMES * track_.frame_size);
            for (;;) {
                const uint64_t chunk = next_.fetch_add(1);
                if (chunk >= chunks_ || chunk > failed_chunk_.load()) return;
                check_chunk(chunk, frames);
                if (between) between();
            }
        } catch (const std::bad_alloc&) {
            short_of_memory_ = true;
        }
    }

    uint64_t frames_done() const { return done_.load(); }
    bool short_of_memory() const { return short_of_memory_.load(); }
    const std::string& failure() const { return failure_; }

private:
    void check_chunk(uint64_t chunk, std::vector<uint8_t>& frames) {
        const uint64_t first = chunk * CHUNK_FRAMES;
        const uint64_t count = std::min(CHUNK_FRAMES, sectors_ - first);
        const uint32_t size = track_.frame_size;
        if (!file_.read_at(track_.start + first * size, frames.data(), static_cast<size_t>(count * size))) {
            fail(chunk, first, "cannot read " + shown_);
            return;
        }
        for (uint64_t i = 0; i < count; ++i) {
            const FrameVerdict verdict = check_frame(frames.data() + i * size, size, mode_);
            if (verdict.fault == FrameFault::none) continue;
            const uint64_t sector = first + i;
            fail(chunk, sector,
                 frame_fault_text(shown_, (track_.start + sector * size) / size, track_.first_sector + sector,
                                  verdict.fault));
            return;
        }
        done_ += count;
    }

    void fail(uint64_t chunk, uint64_t sector, std::string why) {
        const std::lock_guard lock(mutex_);
        if (sector >= failed_sector_) return;
        failed_sector_ = sector;
        failure_ = std::move(why);
        uint64_t seen = failed_chunk_.load();
        while (chunk < seen && !failed_chunk_.compare_exchange_weak(seen, chunk)) {
        }
    }

    const DataTrack& track_;
    DataMode mode_;
    const host::ReadableFile& file_;
    const std::string& shown_;
    uint64_t sectors_, chunks_;
    std::atomic<uint64_t> next_{0}, done_{0}, failed_chunk_{UINT64_MAX};
    std::atomic<bool> short_of_memory_{false};
    std::mutex mutex_;
    uint64_t failed_sector_ = UINT64_MAX;
    std::string failure_;
};

// Runs `sweep` on the calling thread and up to `threads - 1` more.
void run_sweep(TrackSweep& sweep, int threads, const std::function<void()>& between) {
    std::vector<std::thread> helpers;
    try {
        for (int i = 1; i < threads; ++i) helpers.emplace_back([&sweep] { sweep.work({}); });
    } catch (const std::system_error&) {  // fewer threads: the others do their share
    } catch (const std::bad_alloc&) {
    }
    sweep.work(between);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

std::optional<std::string> WholeTrackCheck::open(const std::vector<DataTrack>& tracks, const host::FileOpener& opener) {
    tracks_.clear();
    std::map<std::string, std::shared_ptr<host::ReadableFile>> files;
    for (const DataTrack& track : tracks) {
        const std::optional<DataMode> mode = checked_mode(track.frame_size, track.user_offset);
        if (!mode) continue;
        std::shared_ptr<host::ReadableFile>& file = files[track.file];
        if (!file) {
            file = opener.open(track.file);
            if (!file) return track.file;
        }
        const uint64_t size = file->size();
        const uint64_t sectors = size > track.start ? std::min(track.sectors, (size - track.start) / track.frame_size) : 0;
        tracks_.push_back({track, *mode, file, opener.shown(track.file), sectors});
    }
    return std::nullopt;
}

std::string WholeTrackCheck::check(uint64_t end, int threads, const FramesChecked& progress) const {
    const auto sectors_of = [end](const Track& track) {
        const uint64_t first = track.track.first_sector;
        return first >= end ? 0 : std::min(track.sectors, end - first);
    };
    uint64_t total = 0;
    for (const Track& track : tracks_) total += sectors_of(track);
    if (progress) progress(0, total);
    uint64_t before = 0;
    for (const Track& track : tracks_) {
        const uint64_t sectors = sectors_of(track);
        TrackSweep sweep(track.track, track.mode, *track.file, track.shown, sectors);
        run_sweep(sweep, threads, [&] {
            if (progress) progress(before + sweep.frames_done(), total);
        });
        if (sweep.short_of_memory()) throw std::bad_alloc();
        if (!sweep.failure().empty()) return sweep.failure();
        before += sectors;
        if (progress) progress(before, total);  // the other threads' last chunks too
    }
    return {};
}
