// png_sweep [photo] [ROUNDS] [DEFLATE RULES]...: packs the 867 pictures of
// the realistic sample disc, or with `photo` of the photo disc (drawn as the
// disc holds them, decoded), with each packing given (the deflater's level,
// libdeflate's or with an `i` before it ISA-L's, and a mask of FilterRule
// bits), or a built-in table of them, in one thread.
// Prints for each packing its processor time (the least of ROUNDS rounds,
// default 3, the packings taken in turn in each round), its bytes and their
// share of the BMP files' bytes. For scripts/bench-png, which chooses the
// writer's packing with it.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/archive_format.h"
#include "extract/workspace.h"
#include "output/bmp.h"
#include "output/png.h"
#include "output/png_packing.h"
#include "testcard.h"

namespace {

// A picture in the form the writer takes, with the bytes it points into.
struct DrawnPicture {
    std::vector<uint8_t> bytes;  // colour words, then rows
    PictureView view;
};

std::vector<DrawnPicture> draw_sample_pictures(CardStyle style) {
    std::vector<DrawnPicture> pictures;
    auto add = [&](std::vector<uint8_t> bytes, int width, int height, int colours, size_t rows_at) {
        pictures.push_back({std::move(bytes), {}});
        const uint8_t* base = pictures.back().bytes.data();
        pictures.back().view = {width, height, colours, base, base + rows_at};
    };
    for (int serial = 0; serial < EVENT_COUNT + FIGHT_COUNT; ++serial) {
        const bool event = serial < EVENT_COUNT;
        add(draw_picture(event ? Archive::event : Archive::fight, event ? serial : serial - EVENT_COUNT, style), CARD_WIDTH,
            CARD_HEIGHT, 256, 512);
    }
    const size_t sprite_bytes = SPRITE_WIDTH_PX / 2 * SPRITE_HEIGHT_PX;
    for (int block = 0; block < SPRITE_BLOCK_COUNT; ++block) {
        const std::vector<uint8_t> drawn = draw_sprite_block(block, style);
        for (int sprite = 0; sprite < sprites_in_block(block); ++sprite) {
            std::vector<uint8_t> bytes(drawn.begin(), drawn.begin() + 32);
            const auto rows = drawn.begin() + 32 + static_cast<std::ptrdiff_t>(sprite * sprite_bytes);
            bytes.insert(bytes.end(), rows, rows + static_cast<std::ptrdiff_t>(sprite_bytes));
            add(std::move(bytes), SPRITE_WIDTH_PX, SPRITE_HEIGHT_PX, 16, 32);
        }
    }
    return pictures;
}

// The packings compared when none is given: the writer's at every level,
// then ISA-L's level 1 and several of libdeflate's with each single rule.
std::vector<PngPacking> packings_to_compare() {
    std::vector<PngPacking> packings;
    for (int level = 0; level <= 9; ++level) packings.push_back(png_packing(level));
    for (int rule = 0; rule < FILTER_RULE_COUNT; ++rule) packings.push_back({Deflater::isal, 1, 1u << rule});
    for (int deflate : {1, 2, 4, 6, 9})
        for (int rule = 0; rule < FILTER_RULE_COUNT; ++rule) packings.push_back({Deflater::libdeflate, deflate, 1u << rule});
    return packings;
}

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Bytes of the PNG file of `picture` packed by `compressor`; 0 when it is not built.
int64_t packed_size(const PictureView& picture, const PngCompressor& compressor, std::vector<uint8_t>& file,
                    std::vector<uint8_t>& work) {
    const PictureFile built = build_png(picture, file, compressor, work);
    return built ? static_cast<int64_t>(built->size()) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool photo = argc > 1 && std::strcmp(argv[1], "photo") == 0;
    if (photo) ++first;
    const int rounds = argc > first ? std::max(1, std::atoi(argv[first])) : 3;
    std::vector<PngPacking> packings;
    // Each packing as LEVEL RULES, or LEVEL RULES:TRIAL_LEVEL; iLEVEL for ISA-L's.
    for (int i = first + 1; i + 1 < argc; i += 2) {
        char* trial = nullptr;
        const auto rules = static_cast<uint32_t>(std::strtoul(argv[i + 1], &trial, 0));
        const bool isal = argv[i][0] == 'i';
        packings.push_back({isal ? Deflater::isal : Deflater::libdeflate, std::atoi(argv[i] + (isal ? 1 : 0)), rules,
                            *trial == ':' ? std::atoi(trial + 1) : 0});
    }
    if (packings.empty()) packings = packings_to_compare();
    const std::vector<DrawnPicture> pictures = draw_sample_pictures(photo ? CardStyle::photo : CardStyle::realistic);
    int64_t bmp_bytes = 0;
    for (const DrawnPicture& picture : pictures) bmp_bytes += bmp_file_size(picture.view);

    std::vector<PngCompressor> compressors(packings.size());
    for (size_t i = 0; i < packings.size(); ++i) {
        if (!compressors[i].allocate(packings[i])) {
            std::fprintf(stderr, "png_sweep: packing %zu not allocated\n", i);
            return 1;
        }
    }
    std::vector<uint8_t> file(PICTURE_FILE_SIZE), work(PNG_WORK_SIZE);
    std::vector<double> seconds(packings.size(), 1e30);
    std::vector<int64_t> bytes(packings.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < packings.size(); ++i) {
            int64_t total = 0;
            const double start = thread_seconds();
            for (const DrawnPicture& picture : pictures)
                total += packed_size(picture.view, compressors[i], file, work);
            seconds[i] = std::min(seconds[i], thread_seconds() - start);
            bytes[i] = total;
        }
    }
    std::printf("%d %s pictures, %lld bytes as BMP; one thread, least of %d rounds\n", static_cast<int>(pictures.size()),
                photo ? "photo" : "realistic", static_cast<long long>(bmp_bytes), rounds);
    std::printf("(rules: bits of none 0x01, sub 0x02, up 0x04, paeth 0x08, least of None/Sub/Up 0x10, least of all 0x20)\n");
    std::printf(" deflate rules trial    CPU ms    PNG bytes   share\n");
    for (size_t i = 0; i < packings.size(); ++i) {
        std::printf("%5s%3d  0x%02X %5d %9.1f %12lld %6.2f%%\n", packings[i].deflater == Deflater::isal ? "ISA-L" : "",
                    packings[i].deflate_level, packings[i].rules,
                    packings[i].trial_level, seconds[i] * 1000, static_cast<long long>(bytes[i]),
                    100.0 * static_cast<double>(bytes[i]) / static_cast<double>(bmp_bytes));
    }
}
