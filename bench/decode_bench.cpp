// decode_bench DISC_FOLDER [benchmark flags]: decoder throughput on every block
// of a disc's three archives, for the program's decoder and for the plain ring
// decoder that follows the format byte by byte, and the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/sector_tables.h"
#include "lzss/lzss.h"
#include "driver/workspace.h"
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
    for (const Block& block : blocks) decoded_bytes += static_cast<int32_t>(get_dword(block.start, 0));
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

void plain_ring_decoder(benchmark::State& state) {
    for (auto _ : state) {
        for (const Block& block : blocks)
            benchmark::DoNotOptimize(reference_decode(block.start, block.size, 0, image.data(), IMAGE_BUF_SIZE));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * decoded_bytes);
}

BENCHMARK(program_decoder)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(plain_ring_decoder)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The console report, plus the throughput of each benchmark kept for the ratio.
class ThroughputReporter : public benchmark::ConsoleReporter {
public:
    ThroughputReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> bytes_per_second;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end()) bytes_per_second[run.run_name.function_name] = found->second;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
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

    ThroughputReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double program = reporter.bytes_per_second["program_decoder"];
    const double plain = reporter.bytes_per_second["plain_ring_decoder"];
    if (program > 0 && plain > 0)
        std::printf("decoder: %.0f MB/s, plain ring decoder: %.0f MB/s, ratio %.2fx\n", program / 1e6, plain / 1e6,
                    program / plain);
    return 0;
}
