// png_sweep [photo] [ROUNDS] [DEFLATE RULES]...: packs the 867 pictures of
// the realistic sample disc, or with `photo` of the photo disc (drawn as the
// disc holds them, decoded), with each packing given (libdeflate's level and
// a mask of FilterRule bits), or a built-in table of them, in one thread.
// Prints for each packing its processor time (the least of ROUNDS rounds,
// default 3, the packings taken in turn in each round), its bytes and their
// share of the BMP files' bytes. For scripts/bench-png, which chooses the
// writer's packing with it.
// png_sweep [photo] zlib [ROUNDS]: instead, the rows of the default level's
// filter rule packed by libdeflate's level 1 and by zlib at a few levels and
// strategies, each library's zlib stream alone: why libdeflate packs.
#include <time.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libdeflate.h>
#ifdef KADRIX_SWEEP_ZLIB
#include <zlib.h>
#endif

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
// then every libdeflate level with each single rule.
std::vector<PngPacking> packings_to_compare() {
    std::vector<PngPacking> packings;
    for (int level = 0; level <= 9; ++level) packings.push_back(png_packing(level));
    for (int deflate : {1, 2, 4, 6, 9})
        for (int rule = 0; rule < FILTER_RULE_COUNT; ++rule) packings.push_back({deflate, 1u << rule});
    return packings;
}

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Bytes of the PNG file of `picture` with `packing`; 0 when it is not built.
int64_t packed_size(const PictureView& picture, libdeflate_compressor* compressor, uint32_t rules,
                    libdeflate_compressor* trial, std::vector<uint8_t>& file, std::vector<uint8_t>& work) {
    const PictureFile built = build_png_packed(picture, file, compressor, rules, work, trial);
    return built ? static_cast<int64_t>(built->size()) : 0;
}

#ifdef KADRIX_SWEEP_ZLIB
// One way of packing filtered rows into a zlib stream: libdeflate's level 1
// (zlib_level 0), or zlib's deflate at a level with a strategy.
struct StreamPacker {
    const char* name;
    int zlib_level;
    int strategy;
};

// The bytes of the zlib stream that `packer` makes of `rows` in `out`.
size_t pack_stream(const StreamPacker& packer, libdeflate_compressor* fastest, z_stream& zlib,
                   const std::vector<uint8_t>& rows, std::vector<uint8_t>& out) {
    if (packer.zlib_level == 0) return libdeflate_zlib_compress(fastest, rows.data(), rows.size(), out.data(), out.size());
    deflateReset(&zlib);
    zlib.next_in = const_cast<uint8_t*>(rows.data());
    zlib.avail_in = static_cast<uInt>(rows.size());
    zlib.next_out = out.data();
    zlib.avail_out = static_cast<uInt>(out.size());
    return deflate(&zlib, Z_FINISH) == Z_STREAM_END ? zlib.total_out : 0;
}

// The default level's rows packed by each packer: processor time (the least
// of `rounds`) and bytes.
int compare_with_zlib(const std::vector<DrawnPicture>& pictures, bool photo, int rounds) {
    // The default level's first rule (it has one).
    const auto rule = static_cast<FilterRule>(std::countr_zero(png_packing(DEFAULT_PNG_LEVEL).rules));
    std::vector<std::vector<uint8_t>> rows;
    for (const DrawnPicture& picture : pictures) {
        rows.emplace_back(static_cast<size_t>(picture.view.height) * static_cast<size_t>(row_bytes(picture.view) + 1));
        filter_png_rows(picture.view, rule, rows.back().data());
    }
    static constexpr StreamPacker PACKERS[] = {
        {"libdeflate 1", 0, 0},          {"zlib 1", 1, Z_DEFAULT_STRATEGY}, {"zlib 1 rle", 1, Z_RLE},
        {"zlib 1 huffman", 1, Z_HUFFMAN_ONLY}, {"zlib 3", 3, Z_DEFAULT_STRATEGY}, {"zlib 6", 6, Z_DEFAULT_STRATEGY},
    };
    libdeflate_compressor* fastest = libdeflate_alloc_compressor(1);
    std::vector<uint8_t> out(PNG_WORK_SIZE);
    std::printf("%d %s pictures, filter rule 0x%02X; one thread, least of %d rounds\n", static_cast<int>(pictures.size()),
                photo ? "photo" : "realistic", rule_bit(rule), rounds);
    std::printf("packer               CPU ms  stream bytes\n");
    for (const StreamPacker& packer : PACKERS) {
        z_stream zlib{};
        if (packer.zlib_level > 0) deflateInit2(&zlib, packer.zlib_level, Z_DEFLATED, 15, 8, packer.strategy);
        double least = 1e30;
        int64_t bytes = 0;
        for (int round = 0; round < rounds; ++round) {
            bytes = 0;
            const double start = thread_seconds();
            for (const std::vector<uint8_t>& picture_rows : rows)
                bytes += static_cast<int64_t>(pack_stream(packer, fastest, zlib, picture_rows, out));
            least = std::min(least, thread_seconds() - start);
        }
        if (packer.zlib_level > 0) deflateEnd(&zlib);
        std::printf("%-16s %10.1f %13lld\n", packer.name, least * 1000, static_cast<long long>(bytes));
    }
    libdeflate_free_compressor(fastest);
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool photo = argc > 1 && std::strcmp(argv[1], "photo") == 0;
    if (photo) ++first;
    if (argc > first && std::strcmp(argv[first], "zlib") == 0) {
#ifdef KADRIX_SWEEP_ZLIB
        const int rounds = argc > first + 1 ? std::max(1, std::atoi(argv[first + 1])) : 3;
        return compare_with_zlib(draw_sample_pictures(photo ? CardStyle::photo : CardStyle::realistic), photo, rounds);
#else
        std::fprintf(stderr, "png_sweep: built without zlib\n");
        return 2;
#endif
    }
    const int rounds = argc > first ? std::max(1, std::atoi(argv[first])) : 3;
    std::vector<PngPacking> packings;
    // Each packing as LEVEL RULES, or LEVEL RULES:TRIAL_LEVEL.
    for (int i = first + 1; i + 1 < argc; i += 2) {
        char* trial = nullptr;
        const auto rules = static_cast<uint32_t>(std::strtoul(argv[i + 1], &trial, 0));
        packings.push_back({std::atoi(argv[i]), rules, *trial == ':' ? std::atoi(trial + 1) : 0});
    }
    if (packings.empty()) packings = packings_to_compare();
    const std::vector<DrawnPicture> pictures = draw_sample_pictures(photo ? CardStyle::photo : CardStyle::realistic);
    int64_t bmp_bytes = 0;
    for (const DrawnPicture& picture : pictures) bmp_bytes += bmp_file_size(picture.view);

    std::vector<libdeflate_compressor*> compressors, trials;
    for (const PngPacking& packing : packings) {
        compressors.push_back(libdeflate_alloc_compressor(packing.deflate_level));
        trials.push_back(packing.trial_level > 0 ? libdeflate_alloc_compressor(packing.trial_level) : nullptr);
    }
    std::vector<uint8_t> file(PICTURE_FILE_SIZE), work(PNG_WORK_SIZE);
    std::vector<double> seconds(packings.size(), 1e30);
    std::vector<int64_t> bytes(packings.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < packings.size(); ++i) {
            int64_t total = 0;
            const double start = thread_seconds();
            for (const DrawnPicture& picture : pictures)
                total += packed_size(picture.view, compressors[i], packings[i].rules, trials[i], file, work);
            seconds[i] = std::min(seconds[i], thread_seconds() - start);
            bytes[i] = total;
        }
    }
    std::printf("%d %s pictures, %lld bytes as BMP; one thread, least of %d rounds\n", static_cast<int>(pictures.size()),
                photo ? "photo" : "realistic", static_cast<long long>(bmp_bytes), rounds);
    std::printf("(rules: bits of none 0x01, sub 0x02, up 0x04, paeth 0x08, least of None/Sub/Up 0x10, least of all 0x20)\n");
    std::printf("deflate rules trial    CPU ms    PNG bytes   share\n");
    for (size_t i = 0; i < packings.size(); ++i) {
        std::printf("%7d  0x%02X %5d %9.1f %12lld %6.2f%%\n", packings[i].deflate_level, packings[i].rules,
                    packings[i].trial_level, seconds[i] * 1000, static_cast<long long>(bytes[i]),
                    100.0 * static_cast<double>(bytes[i]) / static_cast<double>(bmp_bytes));
    }
    for (libdeflate_compressor* compressor : compressors) libdeflate_free_compressor(compressor);
    for (libdeflate_compressor* trial : trials) libdeflate_free_compressor(trial);
}
