// Runs of build/kadrix straight from disc images: plain ISO 9660, ISO with Rock
// Ridge and Joliet names, and raw MODE1 and MODE2 images with cue sheets must
// give the very files of the same disc as a folder; and the failures of images.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "raw_image.h"
#include "sample_disc.h"
#include "support/files.h"
#include "support/bmp_reader.h"
#include "support/console_lines.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Expected console text of a complete run; MissingArchiveInsideAnImage also cuts it from the end
// to get the text of a run that stops early.
const std::string ALL_LINES = whole_run_lines();

// The images are costly, so they are built once and shared through static pointers, while
// googletest makes a new fixture object, and with it a new `out`, for each test. Tests may add
// files to `work` but must leave the shared images unchanged.
class DiscImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work = new TempFolder;
        const std::string folder = *work / "disc";
        fs::create_directory(folder);
        build_sample_disc(folder);
        // An exception while building the images is kept as text instead of failing the suite;
        // SetUp then skips each test with that text as the reason.
        try {
            build_iso(folder, *work / "plain.iso", false);
            build_iso(folder, *work / "names.iso", true);
            for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN"}) fs::copy_file(folder + "/" + name, *work / name);
            // The source is the work folder itself, whose top level now holds the two picture
            // archives but no SD.BIN.
            build_iso(work->path.string(), *work / "no-sprites.iso", false);
        } catch (const std::exception& error) {
            missing_tool = error.what();
            // `reference` stays null here, which is harmless because SetUp skips the tests that
            // would use it and deleting null does nothing.
            return;
        }
        // Pairing plain names with MODE1 and extended names with MODE2 lets two raw images cover
        // both sector layouts and both ISO variants.
        write_raw_image(*work / "plain.iso", *work / "mode1.bin", *work / "mode1.cue", RawMode::mode1);
        write_raw_image(*work / "names.iso", *work / "mode2.bin", *work / "mode2.cue", RawMode::mode2_form1);
        reference = new TempFolder;
        const RunResult run = run_program(KADRIX_BIN, {folder}, reference->path.string());
        ASSERT_EQ(run.status, 0);
    }
    static void TearDownTestSuite() {
        delete reference;
        delete work;
        reference = work = nullptr;
    }
    void SetUp() override {
        if (!missing_tool.empty()) GTEST_SKIP() << missing_tool;
    }

    RunResult kadrix(const std::string& argument) { return run_program(KADRIX_BIN, {argument}, out.path.string()); }

    static TempFolder* work;
    static TempFolder* reference;  // the output of a run on the disc as a folder
    static std::string missing_tool;
    TempFolder out;
};

TempFolder* DiscImages::work = nullptr;
TempFolder* DiscImages::reference = nullptr;
std::string DiscImages::missing_tool;

TEST_F(DiscImages, EveryKindOfImageGivesTheFilesOfTheFolder) {
    for (const char* image : {"plain.iso", "names.iso", "mode1.cue", "mode2.cue", "mode1.bin"}) {
        SCOPED_TRACE(image);
        // A folder for each image, since files left by an earlier one could hide some that this
        // run failed to write.
        TempFolder output;
        const RunResult run = run_program(KADRIX_BIN, {*work / image}, output.path.string());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, ALL_LINES);
        EXPECT_EQ(first_difference(output.path, reference->path), "");
    }
}

TEST_F(DiscImages, ReadsAnImageWithoutRootAndWithoutMounting) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: every other test here already runs unprivileged";
    if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user 'nobody'";
    // The other user must be able to enter both folders and read the image; the next line also
    // lets it create files in the output folder.
    for (const fs::path& folder : {work->path, out.path}) fs::permissions(folder, fs::perms(0755));
    fs::permissions(out.path, fs::perms(0777));
    const RunResult run = run_program(KADRIX_BIN, {*work / "mode2.cue"}, out.path.string(), {}, "nobody");
    if (run.status == 127) GTEST_SKIP() << "the user 'nobody' cannot reach kadrix or the test folders here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(count_files(out.path), 867u);
}

TEST_F(DiscImages, MissingArchiveInsideAnImage) {
    const std::string image = *work / "no-sprites.iso";
    const RunResult run = kadrix(image);
    EXPECT_EQ(run.status, 1);
    // The run prints its usual text up to the sprites, so the last 11 * 7 + 11 = 88 characters
    // give way to the error line, which names the archive as if the image were a folder.
    EXPECT_EQ(run.output, ALL_LINES.substr(0, ALL_LINES.size() - 11 * 7 - 11) + "file open error.[" + image + "/SD.BIN]\n");
    EXPECT_EQ(count_files(out.path), 657u);
}

TEST_F(DiscImages, FilesThatAreNoImages) {
    struct Case {
        std::string name, content, message_path;
    };
    // An unusable image gets no message of its own: the run fails on opening the first archive
    // inside it.
    const std::vector<Case> cases = {
        {"notes.iso", "not a disc\n", "notes.iso/EVEGRAPH.BIN"},
        {"notes.cue", "not a cue sheet\n", "notes.cue/EVEGRAPH.BIN"},
        {"empty.iso", "", "empty.iso/EVEGRAPH.BIN"},
        {"lonely.bin", "raw sectors without a cue sheet", "lonely.bin/EVEGRAPH.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = *work / c.name;
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fputs(c.content.c_str(), file);
        std::fclose(file);
        const RunResult run = kadrix(path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "file open error.[" + (work->path / c.message_path).string() + "]\n");
        // `out` is shared by the four cases, so zero files here means that none of them has
        // written anything so far.
        EXPECT_EQ(count_files(out.path), 0u);
    }
}

// Sector of the ISO image at which the file whose first sector is `first` starts.
long sector_of(const std::vector<uint8_t>& iso, const std::vector<uint8_t>& first) {
    // Files in an ISO image start on 2,048-byte sectors, so only those offsets are tried: a match
    // at byte 51,200 gives sector 25. `first` must hold at least 2,048 bytes.
    for (size_t at = 0; at + 2048 <= iso.size(); at += 2048)
        if (std::equal(first.begin(), first.begin() + 2048, iso.begin() + static_cast<long>(at)))
            return static_cast<long>(at / 2048);
    return -1;
}

TEST_F(DiscImages, RawImageThatEndsInsideABlockIsAReadError) {
    // Members 0 to 2 of EVEGRAPH.BIN take 37 sectors; keep one sector of member 3.
    const long start = sector_of(read_file(*work / "plain.iso"), read_file(*work / "EVEGRAPH.BIN"));
    // Also stops on the -1 of a failed search, which would otherwise give a wrong cut below.
    ASSERT_GT(start, 0);
    const std::string bin = *work / "short.bin", cue = *work / "short.cue";
    fs::copy_file(*work / "mode1.bin", bin);
    // Sector numbers found in plain.iso hold for mode1.bin, which was made from it, but each raw
    // sector takes 2,352 bytes. With a start of 25, the file would keep 63 sectors, or 148,176
    // bytes.
    fs::resize_file(bin, static_cast<uintmax_t>(start + 37 + 1) * 2352);
    FILE* sheet = std::fopen(cue.c_str(), "w");
    std::fputs("FILE \"short.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", sheet);
    std::fclose(sheet);
    const RunResult run = kadrix(cue);
    EXPECT_EQ(run.status, 1);
    // Each event is announced before its member is read, so four numbers appear but only three
    // files are written.
    EXPECT_EQ(run.output, "EVENT=566\rEVENT=565\rEVENT=564\rEVENT=563\rfile read error.[" + cue + "/EVEGRAPH.BIN]\n");
    EXPECT_EQ(count_files(out.path), 3u);
}

}  // namespace
