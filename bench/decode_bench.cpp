// decode_bench DISC_FOLDER [benchmark flags]: decoder throughput on every block
// of a disc's three archives, for the program's decoder (on the path that it
// takes on this processor, and on each path that the processor can run) and
// for the plain ring decoder that follows the format byte by byte, and the
// ratios, all single-threaded in the same run. Each benchmark runs five times,
// the runs of all of them shuffled together, and the median of each counts:
// on a shared machine, whatever else runs then weighs on all of them alike.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "extract/archive_format.h"
#include "extract/workspace.h"
#include "lzss/lzss.h"
#include "lzss/lzss_paths.h"
#include "support/bmp_reader.h"
#include "support/reference_lzss.h"

namespace {

struct Block {
    const uint8_t* start;  // the block's bytes, up to the end of its member
    int32_t size;
};

std::vector<std::vector<uint8_t>> archives;
std::vector<Block> blocks;
int64_t decoded_bytes = 0;  // of one pass over all blocks

void add_picture_archive(const std::string& path, const uint8_t* sectors, int count) {
    archives.push_back(read_file(path));
    const std::vector<uint8_t>& archive = archives.back();
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const size_t size = sectors[i] * 2048u;
        if (at + size > archive.size()) break;
        blocks.push_back({archive.data() + at, static_cast<int32_t>(size)});
        at += size;
    }
}

void add_sprite_archive(const std::string& path) {
    archives.push_back(read_file(path));
    const std::vector<uint8_t>& archive = archives.back();
    std::vector<uint8_t> scratch(IMAGE_BUF_SIZE);
    const auto size = static_cast<int32_t>(std::min<size_t>(archive.size(), 102400));
    int32_t start = 0;
    for (int block = 0; block < 11; ++block) {
        const int32_t end = reference_decode(archive.data(), size, start, scratch.data(), IMAGE_BUF_SIZE);
        if (end < 0) break;
        blocks.push_back({archive.data() + start, size - start});
        start = (end + 2047) & ~2047;
    }
}

void count_decoded_bytes() {
    for (const Block& block : blocks) decoded_bytes += lzss_decoded_length({block.start, 4}, 0).value_or(0);
}

ImageBuffer image;

void program_decoder(benchmark::State& state) {
    for (auto _ : state) {
        for (const Block& block : blocks)
            benchmark::DoNotOptimize(lzss_decode({block.start, static_cast<size_t>(block.size)}, 0, image.span()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * decoded_bytes);
}

void decoder_path(benchmark::State& state, LzssPath path) {
    for (auto _ : state) {
        for (const Block& block : blocks)
            benchmark::DoNotOptimize(lzss_decode_on(path, {block.start, static_cast<size_t>(block.size)}, 0, image.span()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * decoded_bytes);
}

void plain_ring_decoder(benchmark::State& state) {
    for (auto _ : state) {
        for (const Block& block : blocks)
            benchmark::DoNotOptimize(reference_decode(block.start, block.size, 0, image.data(), IMAGE_BUF_SIZE));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * decoded_bytes);
}

constexpr int REPETITIONS = 5;

benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* bench) {
    return bench->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(REPETITIONS);
}

void register_benchmarks() {
    configure(benchmark::RegisterBenchmark("program_decoder", program_decoder));
    for (const LzssPath path : LZSS_PATHS)
        if (lzss_path_available(path))
            configure(benchmark::RegisterBenchmark((std::string("decoder_path_") + lzss_path_name(path)).c_str(),
                                                   decoder_path, path));
    configure(benchmark::RegisterBenchmark("plain_ring_decoder", plain_ring_decoder));
}

// The console report of each benchmark's median, and that throughput kept for the ratios.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> bytes_per_second;
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> medians;
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            medians.push_back(run);
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end()) bytes_per_second[run.run_name.function_name] = found->second;
        }
        if (!medians.empty()) ConsoleReporter::ReportRuns(medians);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Shuffled repetitions unless the command line says otherwise (a later flag wins).
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_bench DISC_FOLDER [benchmark flags]\n");
        return 2;
    }
    const std::string disc = argv[1];
    if (!image.allocate()) return 1;
    add_picture_archive(disc + "/EVEGRAPH.BIN", EVENT_SECTORS, EVENT_COUNT);
    add_picture_archive(disc + "/FGTGRAPH.BIN", FIGHT_SECTORS, FIGHT_COUNT);
    add_sprite_archive(disc + "/SD.BIN");
    count_decoded_bytes();
    std::printf("%zu blocks, %.1f MB decoded per pass\n", blocks.size(), decoded_bytes / 1e6);

    register_benchmarks();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = reporter.bytes_per_second["plain_ring_decoder"];
    const double program = reporter.bytes_per_second["program_decoder"];
    if (program > 0 && plain > 0)
        std::printf("decoder (%s path): %.0f MB/s, plain ring decoder: %.0f MB/s, ratio %.2fx\n",
                    lzss_path_name(lzss_best_path()), program / 1e6, plain / 1e6, program / plain);
    for (const LzssPath path : LZSS_PATHS) {
        const double speed = reporter.bytes_per_second[std::string("decoder_path_") + lzss_path_name(path)];
        if (speed > 0 && plain > 0)
            std::printf("  %s path: %.0f MB/s, ratio %.2fx\n", lzss_path_name(path), speed / 1e6, speed / plain);
    }
    return 0;
}
