// The PNG writer, checked with the tests' own PNG reader (zlib, no libpng)
// against the BMP of the same picture: palettes and pixels alike at every
// level, only the four critical chunks, the same bytes every time; a buffer
// too small, a work area too small and a picture of no pixels, each
// its own error; and whole extractions in PNG against extractions in BMP, on the
// sample disc and on the photo disc at levels 0, default and 9 and on discs
// whose blocks show the picture before them, with one job and with eight,
// pngcheck on both discs where it is installed, and runs that fail at a picture file (a folder in its
// place, a full disk) stopping at the same picture with one job and with eight.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <optional>
#include <filesystem>
#include <random>
#include <set>

#include "extract/archive_format.h"
#include "extract/passes.h"
#include "output/bmp.h"
#include "output/picture.h"
#include "output/png.h"
#include "support/bmp_reader.h"
#include "support/cannot_run.h"
#include "support/png_reader.h"
#include "support/sample_fixtures.h"
#include "support/reference_lzss.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The chunks of every picture file, in order: one IDAT holds all the rows.
// (The reader checks every chunk's CRC.)
bool exactly_the_four_chunks(const std::vector<std::string>& chunks) {
    return chunks == std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"};
}

// Whether `png` shows exactly the picture of `bmp`: size, depth, palette, pixels.
::testing::AssertionResult same_picture(const Bytes& png, const Bytes& bmp) {
    PngPicture decoded;
    Bitmap expected;
    std::string error;
    if (!parse_png(png, decoded, error)) return ::testing::AssertionFailure() << "PNG: " << error;
    if (!parse_bmp(bmp, expected, error)) return ::testing::AssertionFailure() << "BMP: " << error;
    if (!exactly_the_four_chunks(decoded.chunks)) return ::testing::AssertionFailure() << "chunks other than IHDR, PLTE, IDAT, IEND";
    const Bitmap& actual = decoded.bitmap;
    if (actual.width != expected.width || actual.height != expected.height) return ::testing::AssertionFailure() << "size";
    if (actual.bits_per_pixel != expected.bits_per_pixel) return ::testing::AssertionFailure() << "bit depth " << actual.bits_per_pixel;
    if (actual.palette != expected.palette) return ::testing::AssertionFailure() << "palette";
    for (size_t i = 0; i < actual.pixels.size(); ++i)
        if (actual.pixels[i] != expected.pixels[i])
            return ::testing::AssertionFailure() << "pixel " << i % actual.width << "," << i / actual.width;
    return ::testing::AssertionSuccess();
}

struct Sample {
    const char* name;
    int32_t width, height, colours;
    bool noise;  // random pixels, or a few flat bands
};

// A picture of the test's own: every colour word different (bit 15 set in
// some), and pixels that use the whole palette.
struct OwnPicture {
    Bytes palette, rows;
    PictureView view;
    explicit OwnPicture(const Sample& sample) {
        std::mt19937 random(static_cast<uint32_t>(sample.width * 7 + sample.colours));
        for (int32_t i = 0; i < sample.colours; ++i) {
            const uint32_t word = static_cast<uint32_t>(i * 0x0421 + i / 3) ^ (i % 5 == 0 ? 0x8000 : 0);
            palette.push_back(static_cast<uint8_t>(word >> 8));
            palette.push_back(static_cast<uint8_t>(word));
        }
        const size_t row_bytes = sample.colours == 256 ? sample.width : sample.width / 2;
        for (size_t i = 0; i < row_bytes * sample.height; ++i)
            rows.push_back(static_cast<uint8_t>(sample.noise ? random() : i / row_bytes / 16 * 37));
        view = {sample.width, sample.height, sample.colours, palette.data(), rows.data()};
    }
};

const Sample SAMPLES[] = {
    {"picture of noise", 320, 224, 256, true},
    {"picture of bands", 320, 224, 256, false},
    {"sprite of noise", 40, 48, 16, true},
    {"sprite of bands", 40, 48, 16, false},
};

// The PNG file of `picture` built in a buffer of `room` bytes with a work
// area of `work_size`, or why it was not built.
struct BuiltPng {
    Bytes file;  // empty when not built
    std::optional<PictureFileError> error;
};

BuiltPng build_png_in(const PictureView& picture, int level, size_t room = PICTURE_FILE_SIZE,
                      size_t work_size = PNG_WORK_SIZE) {
    Bytes file(room);
    Bytes work(work_size);
    PngCompressor compressor;
    EXPECT_TRUE(compressor.allocate(level));
    const PictureFile built = build_png(picture, file, compressor, work);
    if (!built) return {{}, built.error()};
    EXPECT_EQ(built->data(), file.data()) << "the file starts the buffer";
    return {Bytes(built->begin(), built->end()), std::nullopt};
}

Bytes png_of(const PictureView& picture, int level) { return build_png_in(picture, level).file; }

Bytes bmp_of(const PictureView& picture) {
    Bytes file(static_cast<size_t>(bmp_file_size(picture)));
    if (!build_bmp(picture, file)) file.clear();
    return file;
}

TEST(PngWriter, ShowsTheBmpPictureAtEveryLevel) {
    for (const Sample& sample : SAMPLES) {
        const OwnPicture picture(sample);
        const Bytes bmp = bmp_of(picture.view);
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE(std::string(sample.name) + ", level " + std::to_string(level));
            const Bytes png = png_of(picture.view, level);
            ASSERT_FALSE(png.empty());
            EXPECT_TRUE(same_picture(png, bmp));
            EXPECT_EQ(png_of(picture.view, level), png) << "the same picture must give the same bytes";
        }
        // Level 0 stores what level 9 packs.
        if (!sample.noise) {
            EXPECT_GT(png_of(picture.view, 0).size(), 2 * png_of(picture.view, 9).size());
        }
    }
}

TEST(PngWriter, StoredPictureOfNoiseFitsTheFileBuffer) {
    // The largest PNG file: level 0, nothing to compress; it must fit where the BMP does.
    const OwnPicture picture(SAMPLES[0]);
    const Bytes png = png_of(picture.view, 0);
    ASSERT_FALSE(png.empty());
    EXPECT_GT(png.size(), 320u * 224);
    EXPECT_LE(png.size(), static_cast<size_t>(PICTURE_FILE_SIZE));
}

TEST(PngWriter, BufferOrWorkAreaTooSmallIsItsOwnErrorAndExactFitWorks) {
    for (const Sample& sample : SAMPLES) {
        for (const int level : {0, DEFAULT_PNG_LEVEL, 9}) {
            SCOPED_TRACE(std::string(sample.name) + ", level " + std::to_string(level));
            const OwnPicture picture(sample);
            const Bytes png = png_of(picture.view, level);
            ASSERT_FALSE(png.empty());
            EXPECT_EQ(build_png_in(picture.view, level, png.size()).file, png);
            for (const size_t room : {png.size() - 1, size_t{0}}) {
                const BuiltPng built = build_png_in(picture.view, level, room);
                ASSERT_TRUE(built.error) << room;
                EXPECT_EQ(built.error->fault, PictureFileFault::file_buffer_too_small) << room;
                EXPECT_EQ(built.error->format, PictureFormat::png);
                EXPECT_EQ(built.error->needed, static_cast<int64_t>(png.size())) << "the file's very size";
                EXPECT_EQ(built.error->room, room);
            }
            // A work area that holds the filtered rows but not their packing, and one of nothing.
            const size_t rows = static_cast<size_t>(row_bytes(picture.view) + 1) * static_cast<size_t>(sample.height);
            for (const size_t work : {rows, size_t{0}}) {
                const BuiltPng starved = build_png_in(picture.view, level, PICTURE_FILE_SIZE, work);
                ASSERT_TRUE(starved.error) << work;
                EXPECT_EQ(starved.error->fault, PictureFileFault::work_area_too_small);
                EXPECT_EQ(starved.error->room, work);
            }
        }
    }
}

TEST(PngWriter, PictureOfNoPixelsIsAnEncoderError) {
    // PNG has no image of no pixels.
    const OwnPicture picture(SAMPLES[2]);
    for (const auto& [width, height] : std::vector<std::pair<int32_t, int32_t>>{{0, 48}, {40, 0}}) {
        PictureView empty = picture.view;
        empty.width = width;
        empty.height = height;
        const BuiltPng built = build_png_in(empty, DEFAULT_PNG_LEVEL);
        ASSERT_TRUE(built.error) << width << " x " << height;
        EXPECT_EQ(built.error->fault, PictureFileFault::encoder_failed);
    }
}

// Whole extractions, run in this process in the output folder.
Result extract_into(const fs::path& folder, const std::string& disc, int jobs, PictureFormat format,
                    int level = DEFAULT_PNG_LEVEL) {
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    Result result = extract_disc(RunOptions{disc, "", jobs, {format, level}, DiscSettings{jobs}, false}, [](const std::string&) {});
    fs::current_path(before);
    return result;
}

std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string read_text(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string png_name_of(std::string bmp_name) { return bmp_name.replace(bmp_name.size() - 3, 3, "PNG"); }

class PngExtraction : public ::testing::Test {
protected:
    // A copy of the sample disc that a test may change.
    std::string copied_disc() {
        for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) fs::copy_file(sample_disc() / name, own_disc.path / name);
        return own_disc.path.string();
    }

    // Extracts `disc_folder` as BMP and as PNG at `level` with one job and with eight;
    // every PNG must be the BMP of its name, and both PNG runs the same bytes.
    // (The BMP files of every job count are the same: e2e_test checks that.)
    // At level 9, whose single-job run takes long, the eight-job run stands for both.
    // Every PNG file of a run at `level` against its BMP file; at the levels
    // that a one-job run can afford, also the one-job run against the eight-job
    // run. Level 9 spends its time in the slowest packing, one run of it: the
    // files of every job count come from the same per-thread compressor.
    void expect_png_runs_match_bmp(const std::string& disc_folder, int level = DEFAULT_PNG_LEVEL) {
        const bool one_job_run = level != 9;
        TempFolder bmp, png_sequential, png_parallel;
        ASSERT_FALSE(extract_into(bmp.path, disc_folder, 8, PictureFormat::bmp));
        if (one_job_run) {
            ASSERT_FALSE(extract_into(png_sequential.path, disc_folder, 1, PictureFormat::png, level));
        }
        ASSERT_FALSE(extract_into(png_parallel.path, disc_folder, 8, PictureFormat::png, level));
        std::set<std::string> expected;
        for (const std::string& name : files_in(bmp.path)) expected.insert(png_name_of(name));
        ASSERT_EQ(expected.size(), 867u);
        if (one_job_run) {
            ASSERT_EQ(files_in(png_sequential.path), expected);
        }
        ASSERT_EQ(files_in(png_parallel.path), expected);
        for (const std::string& name : files_in(bmp.path)) {
            const Bytes png = read_file(png_parallel / png_name_of(name));
            EXPECT_TRUE(same_picture(png, read_file(bmp / name))) << name;
            if (one_job_run) {
                EXPECT_TRUE(read_file(png_sequential / png_name_of(name)) == png) << name << " differs between -j 1 and -j 8";
            }
        }
    }

    TempFolder own_disc;
};

// Both kinds of picture (test cards, flat areas with noise) at the levels that
// pack them differently: stored, the default and the slowest with its trials.
struct DiscLevel {
    CardStyle style;
    int level;
};

class PngDiscLevels : public PngExtraction, public ::testing::WithParamInterface<DiscLevel> {};

TEST_P(PngDiscLevels, GiveTheBmpPicturesInEveryJobCount) {
    expect_png_runs_match_bmp(sample_disc(GetParam().style).string(), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(
    BothDiscs, PngDiscLevels,
    ::testing::Values(DiscLevel{CardStyle::realistic, 0}, DiscLevel{CardStyle::realistic, DEFAULT_PNG_LEVEL},
                      DiscLevel{CardStyle::realistic, 9}, DiscLevel{CardStyle::photo, 0},
                      DiscLevel{CardStyle::photo, DEFAULT_PNG_LEVEL}, DiscLevel{CardStyle::photo, 9}),
    [](const ::testing::TestParamInfo<DiscLevel>& info) {
        return std::string(info.param.style == CardStyle::photo ? "Photo" : "Sample") + "Level" +
               std::to_string(info.param.level);
    });

// pngcheck, where it is installed, reads the files as a third party would.
TEST_F(PngExtraction, PngcheckFindsNoFault) {
    REQUIRE_TOOL("pngcheck");
    for (const CardStyle style : {CardStyle::realistic, CardStyle::photo}) {
        TempFolder png;
        ASSERT_FALSE(extract_into(png.path, sample_disc(style).string(), 8, PictureFormat::png));
        const std::string command = "cd '" + png.path.string() + "' && pngcheck -q *.PNG > pngcheck.log 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << read_text(png.path / "pngcheck.log");
    }
}

void overwrite(const std::string& path, size_t offset, uint32_t length_field) {
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, static_cast<long>(offset), SEEK_SET);
    const uint8_t bytes[4] = {static_cast<uint8_t>(length_field), static_cast<uint8_t>(length_field >> 8),
                              static_cast<uint8_t>(length_field >> 16), static_cast<uint8_t>(length_field >> 24)};
    std::fwrite(bytes, 1, 4, file);
    std::fclose(file);
}

size_t member_start(const uint8_t* sectors, int member) {
    size_t total = 0;
    for (int i = 0; i < member; ++i) total += sectors[i];
    return total * 2048;
}

// Offset in SD.BIN of sprite block `block`.
int32_t sprite_block_start(const Bytes& sd, int block) {
    Bytes scratch(307200);
    int32_t start = 0;
    for (int b = 0; b < block; ++b) {
        const int32_t end = reference_decode(sd.data(), static_cast<int32_t>(sd.size()), start, scratch.data(), 307200);
        start = (end + 2047) & ~2047;
    }
    return start;
}

TEST_F(PngExtraction, BlocksThatShowThePictureBeforeGiveTheBmpPictures) {
    // Only decoded lengths change, the tokens stay: short blocks after full
    // ones, two in a row, empty ones, the first fight picture, and the last
    // sprite block cut after five sprites, whose other sprites show what lay there.
    const std::string folder = copied_disc();
    const std::string event = folder + "/EVEGRAPH.BIN", fight = folder + "/FGTGRAPH.BIN", sd = folder + "/SD.BIN";
    for (const auto& [member, length] :
         std::vector<std::pair<int, uint32_t>>{{5, 0x80000000u}, {7, 1000}, {8, 30000}, {300, 0}, {301, 5}})
        overwrite(event, member_start(EVENT_SECTORS, member), length);
    overwrite(fight, 0, 40000);
    overwrite(sd, static_cast<size_t>(sprite_block_start(read_file(sd), 10)), 32 + 960 * 5);
    expect_png_runs_match_bmp(folder);
}

TEST_F(PngExtraction, LevelOverridesTheChosenOne) {
    TempFolder chosen, stored;
    ASSERT_FALSE(extract_into(chosen.path, sample_disc().string(), 8, PictureFormat::png));
    ASSERT_FALSE(extract_into(stored.path, sample_disc().string(), 8, PictureFormat::png, 0));
    const Bytes small = read_file(chosen / "EVEGR_00.PNG"), large = read_file(stored / "EVEGR_00.PNG");
    EXPECT_GT(large.size(), 320u * 224) << "level 0 stores the rows";
    EXPECT_LT(small.size(), large.size());
    PngPicture a, b;
    std::string error;
    ASSERT_TRUE(parse_png(small, a, error)) << error;
    ASSERT_TRUE(parse_png(large, b, error)) << error;
    EXPECT_EQ(a.bitmap.pixels, b.bitmap.pixels);
    EXPECT_EQ(a.bitmap.palette, b.bitmap.palette);
}

// A file system over `folder` with room for `bytes` and no more, unmounted
// when dropped. Only root can mount one: `mounted` is false otherwise.
struct SmallDisk {
    fs::path folder;
    bool mounted;
    SmallDisk(const fs::path& where, size_t bytes)
        : folder(where),
          mounted(geteuid() == 0 &&
                  mount("kadrix-test", where.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0) {}
    ~SmallDisk() {
        if (mounted) umount(folder.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

TEST_F(PngExtraction, FailedFileStopsAtTheSamePictureInEveryJobCount) {
    TempFolder whole;
    ASSERT_FALSE(extract_into(whole.path, sample_disc().string(), 8, PictureFormat::png));
    const auto pages = [&](int serial) {
        char name[PICTURE_NAME_SIZE];
        picture_file_name(PictureFormat::png, "EVEGR_", serial, name);
        return (fs::file_size(whole.path / name) + 4095) / 4096 * 4096;
    };
    struct Case {
        const char* name;
        std::function<size_t()> disk_size;  // 0: no small disk
        std::function<void(const fs::path&)> prepare;
        Message message;
        const char* subject;
        int files;
    };
    const std::vector<Case> cases = {
        {"output name that is a folder", [] { return size_t{0}; },
         [](const fs::path& out) { fs::create_directory(out / "EVEGR_05.PNG"); }, Message::create, "EVEGR_05.PNG", 5},
        {"full disk", [&] { return pages(0) + pages(1) + 2048; }, [](const fs::path&) {}, Message::write, "EVEGR_02.PNG", 2},
    };
    for (const Case& c : cases) {
        for (const int jobs : {1, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", -j " + std::to_string(jobs));
            TempFolder output;
            const size_t disk_size = c.disk_size();
            const SmallDisk disk(output.path, disk_size);
            if (disk_size != 0 && !disk.mounted) CANNOT_RUN_HERE("a small file system can be mounted only by root");
            c.prepare(output.path);
            const Result failed = extract_into(output.path, sample_disc().string(), jobs, PictureFormat::png);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->message, c.message);
            EXPECT_EQ(failed->subject, c.subject);
            std::set<std::string> expected;
            for (int i = 0; i < c.files; ++i) {
                char name[PICTURE_NAME_SIZE];
                picture_file_name(PictureFormat::png, "EVEGR_", i, name);
                expected.insert(name);
                EXPECT_TRUE(read_file(output / name) == read_file(whole / name)) << name;
            }
            std::set<std::string> regular;
            for (const auto& entry : fs::directory_iterator(output.path))
                if (entry.is_regular_file()) regular.insert(entry.path().filename().string());
            EXPECT_EQ(regular, expected);
        }
    }
}

}  // namespace
