// png_sweep [ROUNDS] [LEVEL STRATEGY WINDOW MEMORY FILTERS IDAT]...: packs the
// 867 pictures of the realistic sample disc (drawn as the disc holds them,
// decoded) with each packing given, or a built-in table of them, in one
// thread. Prints for each packing its processor time (the least of ROUNDS
// rounds, default 3, the packings taken in turn in each round), its bytes and
// their share of the BMP files' bytes, and the work area it needed. For
// scripts/bench-png, which chooses the writer's packing with it.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "extract/archive_format.h"
#include "extract/workspace.h"
#include "output/bmp.h"
#include "output/png_packing.h"
#include "testcard.h"

namespace {

// A picture in the form the writer takes, with the bytes it points into.
struct DrawnPicture {
    std::vector<uint8_t> bytes;  // colour words, then rows
    PictureView view;
};

std::vector<DrawnPicture> draw_sample_pictures() {
    std::vector<DrawnPicture> pictures;
    auto add = [&](std::vector<uint8_t> bytes, int width, int height, int colours, size_t rows_at) {
        pictures.push_back({std::move(bytes), {}});
        const uint8_t* base = pictures.back().bytes.data();
        pictures.back().view = {width, height, colours, base, base + rows_at};
    };
    for (int serial = 0; serial < EVENT_COUNT + FIGHT_COUNT; ++serial) {
        const bool event = serial < EVENT_COUNT;
        add(draw_picture(event ? Archive::event : Archive::fight, event ? serial : serial - EVENT_COUNT), CARD_WIDTH,
            CARD_HEIGHT, 256, 512);
    }
    const size_t sprite_bytes = SPRITE_WIDTH_PX / 2 * SPRITE_HEIGHT_PX;
    for (int block = 0; block < SPRITE_BLOCK_COUNT; ++block) {
        const std::vector<uint8_t> drawn = draw_sprite_block(block);
        for (int sprite = 0; sprite < sprites_in_block(block); ++sprite) {
            std::vector<uint8_t> bytes(drawn.begin(), drawn.begin() + 32);
            const auto rows = drawn.begin() + 32 + static_cast<std::ptrdiff_t>(sprite * sprite_bytes);
            bytes.insert(bytes.end(), rows, rows + static_cast<std::ptrdiff_t>(sprite_bytes));
            add(std::move(bytes), SPRITE_WIDTH_PX, SPRITE_HEIGHT_PX, 16, 32);
        }
    }
    return pictures;
}

// The packings compared when none is given: the writer's at every level, then
// around its level 4 zlib's other strategies, windows and memory levels,
// libpng's filters and IDAT sizes, and around its level 1 (runs only) the
// windows and filters.
std::vector<PngPacking> packings_to_compare() {
    std::vector<PngPacking> packings;
    for (int level = 0; level <= 9; ++level) packings.push_back(png_packing(level));
    auto with = [&](int level, auto change) {
        PngPacking packing = png_packing(level);
        change(packing);
        packings.push_back(packing);
    };
    for (int level : {1, 3, 4, 6, 9}) with(4, [&](PngPacking& p) { p.level = level, p.strategy = 0; });
    with(4, [&](PngPacking& p) { p.strategy = 2; });
    for (int window : {9, 10, 11, 13, 15}) with(4, [&](PngPacking& p) { p.window_bits = window; });
    for (int memory : {8, 9}) with(4, [&](PngPacking& p) { p.memory_level = memory; });
    with(4, [&](PngPacking& p) { p.window_bits = 15, p.memory_level = 9; });
    for (int filters : {0x08, 0x10, 0x20, 0x40, 0x80, 0xB0, 0xF8}) with(4, [&](PngPacking& p) { p.filters = filters; });
    for (int32_t idat : {8192, 65536}) with(4, [&](PngPacking& p) { p.idat_size = idat; });
    for (int window : {12, 13, 15}) with(1, [&](PngPacking& p) { p.window_bits = window; });
    for (int filters : {0x10, 0x20, 0xB0, 0xF8}) with(1, [&](PngPacking& p) { p.filters = filters; });
    return packings;
}

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The least work area that packs `picture` with `packing`, to a kibibyte.
int32_t work_needed(const PictureView& picture, const PngPacking& packing, std::vector<uint8_t>& file) {
    std::vector<uint8_t> work(1024 * 1024);
    int32_t low = 0, high = static_cast<int32_t>(work.size());
    while (high - low > 1024) {
        const int32_t middle = (low + high) / 2;
        const bool packed = build_png_packed(picture, file, packing, {work.data(), static_cast<size_t>(middle)}).ok();
        (packed ? high : low) = middle;
    }
    return high;
}

// Bytes of the PNG file of `picture` with `packing`; 0 when it is not built.
int64_t packed_size(const PictureView& picture, const PngPacking& packing, std::vector<uint8_t>& file,
                    std::vector<uint8_t>& work) {
    const PictureFile built = build_png_packed(picture, file, packing, work);
    return built ? static_cast<int64_t>(built->size()) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<PngPacking> packings;
    for (int i = 2; i + 5 < argc; i += 6) {
        packings.push_back({std::atoi(argv[i]), std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3]),
                            static_cast<int>(std::strtol(argv[i + 4], nullptr, 0)), std::atoi(argv[i + 5])});
    }
    if (packings.empty()) packings = packings_to_compare();
    const std::vector<DrawnPicture> pictures = draw_sample_pictures();
    int64_t bmp_bytes = 0;
    for (const DrawnPicture& picture : pictures) bmp_bytes += bmp_file_size(picture.view);

    std::vector<uint8_t> file(PICTURE_FILE_SIZE), work(1024 * 1024);
    std::vector<double> seconds(packings.size(), 1e30);
    std::vector<int64_t> bytes(packings.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < packings.size(); ++i) {
            int64_t total = 0;
            const double start = thread_seconds();
            for (const DrawnPicture& picture : pictures) total += packed_size(picture.view, packings[i], file, work);
            seconds[i] = std::min(seconds[i], thread_seconds() - start);
            bytes[i] = total;
        }
    }
    std::printf("%d pictures, %lld bytes as BMP; one thread, least of %d rounds\n", static_cast<int>(pictures.size()),
                static_cast<long long>(bmp_bytes), rounds);
    std::printf("level strategy window memory filters  IDAT    CPU ms    PNG bytes  share  work KiB\n");
    for (size_t i = 0; i < packings.size(); ++i) {
        const PngPacking& p = packings[i];
        std::printf("%5d %8d %6d %6d    0x%02X %5d %9.1f %12lld %5.2f%% %9d\n", p.level, p.strategy, p.window_bits,
                    p.memory_level, p.filters, p.idat_size, seconds[i] * 1000, static_cast<long long>(bytes[i]),
                    100.0 * static_cast<double>(bytes[i]) / static_cast<double>(bmp_bytes),
                    work_needed(pictures.front().view, p, file) / 1024);
    }
}
