// Runs of build/kadrix straight from disc images: plain ISO 9660, ISO with Rock
// Ridge and Joliet names, and raw MODE1 and MODE2 images with cue sheets must
// give the very files of the same disc as a folder; and the failures of images.
// Then the ISO 9660 images that xorriso and genisoimage write with the option
// sets users pick, and crafted ones for what no tool writes: every one gives the
// folder's files with one job and with the default, or its one line and nothing.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <tuple>

#include "disc/open_disc.h"
#ifdef KADRIX_HAVE_CDIO
#include "disc/cdio_disc.h"
#endif
#include "iso_variants.h"
#include "raw_image.h"
#include "sample_disc.h"
#include "support/files.h"
#include "support/bmp_reader.h"
#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/shared_fixture.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string ALL_LINES = whole_run_lines();

class DiscImages : public ::testing::Test {
protected:
    // The tool first, then the fixtures: a builder that throws fails the test.
    void SetUp() override {
        REQUIRE_TOOL("xorriso");
        if (!images.empty()) return;
        images = shared_fixture("disc-images", write_images);
        reference = sample_pictures(KADRIX_BIN);
    }

    // The sample disc as ISO images with plain names and with Rock Ridge and
    // Joliet names, as an image without SD.BIN, and as MODE1 and MODE2 raw images.
    static void write_images(const fs::path& folder) {
        const fs::path disc = sample_disc();
        build_iso(disc, folder / "plain.iso", false);
        build_iso(disc, folder / "names.iso", true);
        const fs::path two_archives = folder / "two-archives";
        fs::create_directory(two_archives);
        for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN"}) fs::copy_file(disc / name, two_archives / name);
        build_iso(two_archives, folder / "no-sprites.iso", false);
        write_raw_image(folder / "plain.iso", folder / "mode1.bin", folder / "mode1.cue", RawMode::mode1);
        write_raw_image(folder / "names.iso", folder / "mode2.bin", folder / "mode2.cue", RawMode::mode2_form1);
    }
    static std::string image(const char* name) { return (images / name).string(); }

    RunResult kadrix(const std::string& argument) { return run_program(KADRIX_BIN, {argument}, out.path.string()); }

    static fs::path images;     // shared: only read
    static fs::path reference;  // the output of a run on the disc as a folder
    TempFolder work;  // the test's own files
    TempFolder out;
};

fs::path DiscImages::images;
fs::path DiscImages::reference;

TEST_F(DiscImages, EveryKindOfImageGivesTheFilesOfTheFolder) {
    for (const char* name : {"plain.iso", "names.iso", "mode1.cue", "mode2.cue", "mode1.bin"}) {
        SCOPED_TRACE(name);
        TempFolder output;
        const RunResult run = run_program(KADRIX_BIN, {image(name)}, output.path.string());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, ALL_LINES);
        EXPECT_EQ(first_difference(output.path, reference), "");
    }
}

TEST_F(DiscImages, ReadsAnImageWithoutRootAndWithoutMounting) {
    if (geteuid() != 0) CANNOT_RUN_HERE("not root: every other test here already runs unprivileged");
    if (getpwnam("nobody") == nullptr) CANNOT_RUN_HERE("no user 'nobody'");
    fs::permissions(out.path, fs::perms(0777));
    const RunResult run = run_program(KADRIX_BIN, {image("mode2.cue")}, out.path.string(), {}, "nobody");
    if (run.status == 127) CANNOT_RUN_HERE("the user 'nobody' cannot reach kadrix or the test folders here");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(count_files(out.path), 867u);
}

TEST_F(DiscImages, MissingArchiveInsideAnImage) {
    const std::string no_sprites = image("no-sprites.iso");
    const RunResult run = kadrix(no_sprites);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, ALL_LINES.substr(0, ALL_LINES.size() - 11 * 7 - 11) + "file open error.[" + no_sprites + "/SD.BIN]\n");
    EXPECT_EQ(count_files(out.path), 657u);
}

TEST_F(DiscImages, FilesThatAreNoImages) {
    struct Case {
        std::string name, content, message_path;
    };
    const std::vector<Case> cases = {
        {"notes.iso", "not a disc\n", "notes.iso/EVEGRAPH.BIN"},
        {"notes.cue", "not a cue sheet\n", "notes.cue/EVEGRAPH.BIN"},
        {"empty.iso", "", "empty.iso/EVEGRAPH.BIN"},
        {"lonely.bin", "raw sectors without a cue sheet", "lonely.bin/EVEGRAPH.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = work / c.name;
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fputs(c.content.c_str(), file);
        std::fclose(file);
        const RunResult run = kadrix(path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "file open error.[" + (work.path / c.message_path).string() + "]\n");
        EXPECT_EQ(count_files(out.path), 0u);
    }
}

// Sector of the ISO image at which the file whose first sector is `first` starts.
long sector_of(const std::vector<uint8_t>& iso, const std::vector<uint8_t>& first) {
    for (size_t at = 0; at + 2048 <= iso.size(); at += 2048)
        if (std::equal(first.begin(), first.begin() + 2048, iso.begin() + static_cast<long>(at)))
            return static_cast<long>(at / 2048);
    return -1;
}

TEST_F(DiscImages, RawImageThatEndsInsideABlockIsAReadError) {
    // Members 0 to 2 of EVEGRAPH.BIN take 37 sectors; keep one sector of member 3.
    const long start = sector_of(read_file(image("plain.iso")), read_file(sample_disc() / "EVEGRAPH.BIN"));
    ASSERT_GT(start, 0);
    const std::string bin = work / "short.bin", cue = work / "short.cue";
    fs::copy_file(image("mode1.bin"), bin);
    fs::resize_file(bin, static_cast<uintmax_t>(start + 37 + 1) * 2352);
    FILE* sheet = std::fopen(cue.c_str(), "w");
    std::fputs("FILE \"short.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", sheet);
    std::fclose(sheet);
    const RunResult run = kadrix(cue);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "EVENT=566\rEVENT=565\rEVENT=564\rEVENT=563\rfile read error.[" + cue + "/EVEGRAPH.BIN]\n");
    EXPECT_EQ(count_files(out.path), 3u);
}

// The sample disc as a folder and the files of a run on it; each test makes
// the images it reads.
class IsoImages : public ::testing::Test {
protected:
    // The fixtures in the test: a builder that throws fails it.
    void SetUp() override {
        if (!disc.empty()) return;
        disc = sample_disc();
        reference = sample_pictures(KADRIX_BIN);
    }

    // Makes an image with a tool, which the test has required (REQUIRE_TOOL).
    std::string tool_image(const std::string& tool, const std::vector<std::string>& options, const std::string& name) {
        const std::string image = work / name;
        build_tool_iso(tool, options, disc, image);
        return image;
    }

    // Runs kadrix on `image` with one job and with the default; `check` sees
    // each run and the folder it wrote into.
    template <typename Check>
    static void run_with_each_job_count(const std::string& image, Check check) {
        SCOPED_TRACE(image);
        for (const bool one_job : {true, false}) {
            SCOPED_TRACE(one_job ? "-j 1" : "default jobs");
            TempFolder output;
            std::vector<std::string> args;
            if (one_job) args = {"-j", "1"};
            args.push_back(image);
            check(run_program(KADRIX_BIN, args, output.path.string()), output.path);
        }
    }

    static void expect_files_of_the_folder(const std::string& image) {
        run_with_each_job_count(image, [](const RunResult& run, const fs::path& output) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.output, ALL_LINES);
            EXPECT_EQ(first_difference(output, reference), "");
        });
    }

    // The open error for the first archive, and nothing written.
    static void expect_open_error(const std::string& image) {
        run_with_each_job_count(image, [&image](const RunResult& run, const fs::path& output) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, "file open error.[" + image + "/EVEGRAPH.BIN]\n");
            EXPECT_EQ(count_files(output), 0u);
        });
    }

    void expect_zisofs_image_refused(const std::string& tool);

    // The reason that opening `archive` of `image` fails with.
    static std::string open_failure_reason(const std::string& image, const char* archive = "EVEGRAPH.BIN") {
        DiscOutcome disc = open_disc(image, DiscSettings{1}, RUN_ARCHIVES);
        if (!disc) return disc_failure(disc.error(), "EVEGRAPH.BIN").reason;
        const Result opened = (*disc)->open(archive);
        return opened ? opened->reason : "";
    }

    static fs::path disc;       // shared: only read
    static fs::path reference;  // the output of a run on the disc as a folder
    TempFolder work;            // the test's images
};

fs::path IsoImages::disc;
fs::path IsoImages::reference;

// The option sets of both tools: names of every kind, a file that only the
// Joliet tree shows, and an El Torito boot record beside the descriptors.
struct ToolOptions {
    const char* name;
    std::vector<std::string> options;
};
const std::vector<ToolOptions> TOOL_OPTIONS = {
    {"Plain", {}},
    {"Joliet", {"-J"}},
    {"RockRidge", {"-R"}},
    {"JolietAndRockRidge", {"-J", "-R"}},
    {"ArchiveOnlyInTheJolietTree", {"-J", "-hide", "EVEGRAPH.BIN"}},
    {"BootRecord", {"-b", "SD.BIN", "-no-emul-boot"}},
};
const std::vector<std::string>& JOLIET_ONLY = TOOL_OPTIONS[4].options;
const std::vector<std::string>& BOOT_RECORD = TOOL_OPTIONS[5].options;

// Each tool with each option set, a test of its own.
class ToolImages : public IsoImages, public ::testing::WithParamInterface<std::tuple<std::string, size_t>> {};

TEST_P(ToolImages, GiveTheFilesOfTheFolder) {
    const auto& [tool, option_set] = GetParam();
    REQUIRE_TOOL(tool);
    const std::string image = tool_image(tool, TOOL_OPTIONS[option_set].options, tool + ".iso");
    expect_files_of_the_folder(image);
}

INSTANTIATE_TEST_SUITE_P(EveryOptionSet, ToolImages,
                         ::testing::Combine(::testing::Values("xorriso", "genisoimage"),
                                            ::testing::Range<size_t>(0, TOOL_OPTIONS.size())),
                         [](const ::testing::TestParamInfo<ToolImages::ParamType>& info) {
                             return std::get<0>(info.param) + "_" + TOOL_OPTIONS[std::get<1>(info.param)].name;
                         });

TEST_F(IsoImages, DescriptorsInAnyOrder) {
    // A boot record, or the Joliet descriptor of a tree that alone shows
    // EVEGRAPH.BIN, before the primary descriptor.
    REQUIRE_TOOL("genisoimage");
    for (const std::vector<std::string>& options : {BOOT_RECORD, JOLIET_ONLY}) {
        const std::string image = tool_image("genisoimage", options, "made.iso");
        const std::string crafted = work / "crafted.iso";
        swap_first_descriptors(image, crafted);
        const std::vector<uint8_t> bytes = read_file(crafted);
        ASSERT_EQ(bytes.at(16 * 2048), options == BOOT_RECORD ? 0 : 2);  // a boot record or a supplementary one
        ASSERT_EQ(bytes.at(17 * 2048), 1);
        expect_files_of_the_folder(crafted);
    }
}

TEST_F(IsoImages, MultiExtentFiles) {
    REQUIRE_TOOL("xorriso");
    const std::string image = tool_image("xorriso", {}, "made.iso");
    // Three extents of EVEGRAPH.BIN in reverse order after the image's end, an
    // associated file of its name before them; two of FGTGRAPH.BIN.
    const std::string crafted = work / "split.iso";
    split_into_extents(image, crafted, "EVEGRAPH.BIN;1", {5000, 4001});
    split_into_extents(crafted, crafted, "FGTGRAPH.BIN;1", {7});
    expect_files_of_the_folder(crafted);
}

// An image of `tool` whose files carry the zisofs filter gives the open error
// for the first archive before any picture.
void IsoImages::expect_zisofs_image_refused(const std::string& tool) {
    REQUIRE_TOOL(tool == "genisoimage" ? "genisoimage" : "xorriso");
    if (tool == "genisoimage") REQUIRE_TOOL("mkzftree");
    const std::string image = work / (tool + "-zisofs.iso");
    build_zisofs_iso(tool, disc, work / "compressed", image);
    expect_open_error(image);
    EXPECT_EQ(open_failure_reason(image), "EVEGRAPH.BIN in " + image + " is compressed with zisofs, which kadrix does not read");
}

#ifdef KADRIX_HAVE_CDIO

// `image` as a raw MODE1 track with its cue sheet of the same stem (as
// libcdio's cue sheet driver wants it), for the sector source of CD drives
// and Nero images, reached without either.
std::string cue_for_libcdio(const std::string& image) {
    const std::string stem = image + "-raw";
    write_raw_image(image, stem + ".bin", stem + ".cue", RawMode::mode1);
    return stem + ".cue";
}

// The whole of archive `name` as `disc` delivers it.
std::vector<uint8_t> whole_archive(Disc& disc, const char* name) {
    std::vector<uint8_t> bytes;
    if (Result failed = disc.open(name)) {
        ADD_FAILURE() << failed->reason;
        return bytes;
    }
    std::vector<uint8_t> chunk(65536);  // whole sectors, as the passes read
    while (const int32_t got = disc.read(chunk.data(), static_cast<int32_t>(chunk.size())))
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    disc.close();
    return bytes;
}

// libcdio supplies only sectors: the archives are looked up as on every other
// source, in the Joliet tree that alone shows one, across the extents of a
// multi-extent file, and a zisofs file is refused with its reason.
TEST_F(IsoImages, LibcdioSectorsAreLookedUpAsEveryOtherSource) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("xorriso");
    const std::string joliet = tool_image("genisoimage", JOLIET_ONLY, "joliet.iso");
    const std::string plain = tool_image("xorriso", {}, "made.iso");
    const std::string split = work / "split.iso";
    split_into_extents(plain, split, "EVEGRAPH.BIN;1", {5000, 4001});
    for (const std::string& image : {joliet, split}) {
        SCOPED_TRACE(image);
        DiscOutcome opened = open_cdio_disc(cue_for_libcdio(image), CdioDriver::cue_sheet);
        ASSERT_TRUE(opened) << opened.error().reason;
        for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"})
            EXPECT_EQ(whole_archive(**opened, name), read_file((disc / name).string())) << name;
    }
}

TEST_F(IsoImages, LibcdioFailuresSayWhy) {
    const std::string missing = work / "missing.cue";
    const DiscOutcome none = open_cdio_disc(missing, CdioDriver::cue_sheet);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().fault, DiscFault::unreadable);
    EXPECT_EQ(none.error().reason, "cdio_open cannot open " + missing);

    REQUIRE_TOOL("xorriso");
    const std::string image = work / "compressed.iso";
    build_zisofs_iso("xorriso", disc, work / "compressed", image);
    const std::string cue = cue_for_libcdio(image);
    DiscOutcome compressed = open_cdio_disc(cue, CdioDriver::cue_sheet);
    ASSERT_TRUE(compressed) << compressed.error().reason;
    const Result refused = (*compressed)->open("EVEGRAPH.BIN");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->subject, cue + "/EVEGRAPH.BIN");
    EXPECT_EQ(refused->reason, "EVEGRAPH.BIN in " + cue + " is compressed with zisofs, which kadrix does not read");
}

#endif

TEST_F(IsoImages, XorrisoZisofsFilterIsRefused) { expect_zisofs_image_refused("xorriso"); }
TEST_F(IsoImages, MkzftreeTreeIsRefused) { expect_zisofs_image_refused("genisoimage"); }
TEST_F(IsoImages, ZisofsFileOnlyTheJolietTreeShowsIsRefused) { expect_zisofs_image_refused("xorriso-joliet-only"); }

// A zisofs image run where an earlier run left its pictures keeps every one
// of them as it was: the file is known as compressed before its first picture.
TEST_F(IsoImages, ZisofsImageLeavesAnEarlierRunsPicturesAsTheyWere) {
    REQUIRE_TOOL("xorriso");
    const std::string image = work / "joliet-zisofs.iso";
    build_zisofs_iso("xorriso-joliet-only", disc, work / "compressed", image);
    const fs::path output = work / "output";
    fs::copy(reference, output);
    for (const char* jobs : {"-j1", "-j8"}) {
        const RunResult run = run_program(KADRIX_BIN, {jobs, image}, output.string());
        EXPECT_EQ(run.status, 1) << jobs;
        EXPECT_EQ(run.output, "file open error.[" + image + "/EVEGRAPH.BIN]\n") << jobs;
        EXPECT_EQ(first_difference(output, reference), "") << jobs;
    }
}

TEST_F(IsoImages, RootsThatLieAboutTheirSizeAreRefusedAtOnce) {
    REQUIRE_TOOL("xorriso");
    const std::string image = tool_image("xorriso", {}, "made.iso");
    struct Case {
        const char* what;
        uint32_t root_bytes, volume_sectors;
    };
    for (const Case& c : {Case{"4 GiB, past the volume's end", 0xFFFFFFFF, 0}, Case{"20 MiB inside the volume", 20 << 20, 0},
                          Case{"4 GiB in a volume of 8 TiB", 0xFFFFFFFF, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.what);
        const std::string crafted = work / "lying.iso";
        make_root_lie(image, crafted, c.root_bytes, c.volume_sectors);
        expect_open_error(crafted);
        EXPECT_EQ(open_failure_reason(crafted), "the root directory of " + crafted + " claims a size that no real one has");
    }
}

TEST_F(IsoImages, OpenFailuresSayWhy) {
    REQUIRE_TOOL("xorriso");
    const std::string image = tool_image("xorriso", {"-hide", "SD.BIN"}, "no-sprites.iso");
    EXPECT_EQ(open_failure_reason(image, "EVEGRAPH.BIN"), "");
    EXPECT_EQ(open_failure_reason(image, "SD.BIN"), "SD.BIN is not in the root of " + image);
    const std::string crafted = work / "no-terminator.iso";
    std::vector<uint8_t> bytes = read_file(image);
    ASSERT_EQ(bytes.at(17 * 2048), 255);
    bytes[17 * 2048 + 1] = 'X';  // "XD001": no descriptor, and so no terminator, after the primary one
    write_bytes(crafted, bytes);
    EXPECT_EQ(open_failure_reason(crafted), "the ISO 9660 volume descriptors of " + crafted + " have no terminator");
}

}  // namespace
