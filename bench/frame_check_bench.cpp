// frame_check_bench RAW_BIN [benchmark flags]: the check of raw frames on
// every frame of a MODE1/2352 image (make_disc --mode1), single-threaded:
// intact frames (one EDC each), the same with their sync, mode byte and
// header address checked where they lie (what every read of a rip pays), and
// frames with one wrong byte (the EDC, the correction and the EDC again),
// against copying the user bytes out of the same frames, which reading does
// anyway.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "disc/track/cd_ecc.h"
#include "disc/track/data_track.h"
#include "support/files.h"

namespace {

std::vector<uint8_t> frames;  // the image's frames, as read
size_t frame_count = 0;

void copy_user_bytes(benchmark::State& state) {
    std::vector<uint8_t> user(USER_BYTES);
    for (auto _ : state)
        for (size_t i = 0; i < frame_count; ++i) {
            std::memcpy(user.data(), frames.data() + i * CD_FRAME_BYTES + 16, USER_BYTES);
            benchmark::DoNotOptimize(user.data());
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_count * CD_FRAME_BYTES));
}

void check_intact_frames(benchmark::State& state) {
    std::vector<uint8_t> work = frames;
    for (auto _ : state)
        for (size_t i = 0; i < frame_count; ++i)
            benchmark::DoNotOptimize(cd_check_frame(work.data() + i * CD_FRAME_BYTES, DataMode::mode1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_count * CD_FRAME_BYTES));
}

void check_intact_frames_where_they_lie(benchmark::State& state) {
    std::vector<uint8_t> work = frames;
    TrackFrames track("raw.bin", DataMode::mode1, CD_FRAME_BYTES, 0);
    // Intact frames where they lie never ask for another frame.
    struct NoOtherFrames final : TrackFrames::Frames {
        bool read_frame(uint64_t, uint8_t*) override { return false; }
    } no_other;
    for (auto _ : state)
        for (size_t i = 0; i < frame_count; ++i)
            benchmark::DoNotOptimize(track.check(work.data() + i * CD_FRAME_BYTES, i, frame_count, i, i, no_other));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_count * CD_FRAME_BYTES));
}

void correct_one_wrong_byte(benchmark::State& state) {
    std::vector<uint8_t> frame(frames.begin(), frames.begin() + CD_FRAME_BYTES);
    for (auto _ : state) {
        frame[1000] ^= 0x5A;
        benchmark::DoNotOptimize(cd_check_frame(frame.data(), DataMode::mode1));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: frame_check_bench RAW_BIN [benchmark flags]\n");
        return 2;
    }
    frames = read_file(argv[1]);
    frame_count = frames.size() / CD_FRAME_BYTES;
    benchmark::RegisterBenchmark("copy the user bytes of every frame", copy_user_bytes);
    benchmark::RegisterBenchmark("check every frame (intact)", check_intact_frames);
    benchmark::RegisterBenchmark("check every frame where it lies (intact)", check_intact_frames_where_they_lie);
    benchmark::RegisterBenchmark("check and correct a frame with one wrong byte", correct_one_wrong_byte);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
