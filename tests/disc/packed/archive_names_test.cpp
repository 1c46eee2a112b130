// Runs of build/kadrix on zipped cue/bin sets whose reasons name a file of
// the set: the file is named inside the archive ("…/set.zip/disc image.bin"),
// never where the run unpacked or placed it in the temporary folder. A track
// whose frame in EVEGRAPH.BIN is damaged beyond its parity, and a cue whose
// bin the zip lacks; --verify of a rip given by a relative path names the
// damaged frame's file by its full path too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/iso9660/iso9660.h"
#include "disc/track/data_track.h"
#include "support/cannot_run.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t RAW_FRAME = 2352;
constexpr size_t USER_AT = 16;  // MODE1 user bytes in a raw frame
constexpr size_t USER = 2048;

void run_tool(const std::string& tool, const std::vector<std::string>& args, const fs::path& folder) {
    const RunResult run = run_program(find_tool(tool.c_str()), args, folder.string());
    if (run.status != 0) throw std::runtime_error(tool + " failed: " + run.errors + run.output);
}

// The first sector of EVEGRAPH.BIN in the raw MODE1 frames of a single track,
// as the image's own file system gives it.
uint64_t first_sector_of_event_archive(const std::vector<uint8_t>& frames) {
    const SectorSource one_sector = [&frames](uint64_t sector, uint8_t* dest) {
        const size_t at = static_cast<size_t>(sector) * RAW_FRAME + USER_AT;
        if (at + USER > frames.size()) return false;
        std::copy(frames.begin() + static_cast<ptrdiff_t>(at), frames.begin() + static_cast<ptrdiff_t>(at + USER), dest);
        return true;
    };
    const auto found = find_root_file(one_sector, "EVEGRAPH.BIN", 0);
    if (!found || found->extents.empty()) throw std::runtime_error("the sample has no EVEGRAPH.BIN");
    return found->extents.front().first_sector;
}

// The number of the sheet's line that gives its FILE.
size_t file_line(const fs::path& sheet) {
    const std::vector<uint8_t> bytes = read_file(sheet.string());
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("FILE ");
    if (at == std::string::npos) throw std::runtime_error(sheet.string() + " names no file");
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(at), '\n'));
}

class ArchiveNames : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("zip");
        set = sample_rips().folder / "cue-single";
        fs::create_directory(temporary());
    }
    fs::path temporary() const { return work.path / "tmp"; }
    RunResult run(const fs::path& archive) const {
        return run_program(KADRIX_BIN, {archive.string()}, output.path.string(), {"TMPDIR=" + temporary().string()});
    }
    // The zip at `zip` of the files of `folder`.
    static void zip_of(const fs::path& zip, const fs::path& folder, const std::vector<std::string>& names) {
        std::vector<std::string> args = {"-q", zip.string()};
        args.insert(args.end(), names.begin(), names.end());
        run_tool("zip", args, folder);
    }
    // The set in `damaged`, its frame of EVEGRAPH.BIN's first sector damaged
    // beyond its parity; that sector.
    uint64_t damaged_set(const fs::path& damaged) const {
        fs::create_directory(damaged);
        fs::copy_file(set / "Game (Japan).cue", damaged / "Game (Japan).cue");
        std::vector<uint8_t> frames = read_file((set / "disc image.bin").string());
        const uint64_t sector = first_sector_of_event_archive(frames);
        // More bytes changed than P and Q parity can mend: the EDC fails.
        for (size_t at = USER_AT; at < USER_AT + 600; ++at) frames.at(static_cast<size_t>(sector) * RAW_FRAME + at) ^= 0x5A;
        write_bytes((damaged / "disc image.bin").string(), frames);
        return sector;
    }
    fs::path set;
    TempFolder work, output;
};

TEST_F(ArchiveNames, ADamagedFrameIsNamedInTheArchive) {
    const fs::path damaged = work.path / "damaged";
    const uint64_t sector = damaged_set(damaged);
    const fs::path zip = work.path / "set.zip";
    zip_of(zip, damaged, {"Game (Japan).cue", "disc image.bin"});

    const RunResult done = run(zip);
    EXPECT_EQ(done.status, 1);
    const std::string refused = "file read error.[" + zip.string() + "/EVEGRAPH.BIN]\n";
    ASSERT_GE(done.output.size(), refused.size()) << done.output;
    EXPECT_EQ(done.output.substr(done.output.size() - refused.size()), refused);
    EXPECT_EQ(done.errors, "kadrix: " + damaged_frame_text(zip.string() + "/disc image.bin", sector, sector) + "\n");
    EXPECT_EQ(done.errors.find(temporary().string()), std::string::npos) << done.errors;

    // --verify finds the same frame, named the same way.
    const RunResult verified =
        run_program(KADRIX_BIN, {"--verify", zip.string()}, output.path.string(), {"TMPDIR=" + temporary().string()});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.errors, done.errors);
}

// A rip given by a relative path: --verify names the damaged frame's file by
// its full path, as the run's own read does.
TEST_F(ArchiveNames, AVerifiedFrameOfARipGivenByARelativePathIsNamedByItsFullPath) {
    const uint64_t sector = damaged_set(work.path / "damaged");
    const fs::path relative = fs::relative(work.path / "damaged" / "Game (Japan).cue", output.path);
    const std::string named = damaged_frame_text((work.path / "damaged" / "disc image.bin").string(), sector, sector);
    for (const char* verify : {"", "--verify"}) {
        SCOPED_TRACE(verify);
        std::vector<std::string> args = {relative.string()};
        if (*verify != '\0') args.insert(args.begin(), verify);
        const RunResult done = run_program(KADRIX_BIN, args, output.path.string());
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.errors, "kadrix: " + named + "\n");
        for (const auto& entry : fs::directory_iterator(output.path)) fs::remove_all(entry.path());
    }
}

TEST_F(ArchiveNames, AFileThatTheSheetNamesAndTheArchiveLacksIsLookedForInTheArchive) {
    const fs::path zip = work.path / "set.zip";
    zip_of(zip, set, {"Game (Japan).cue"});

    const RunResult done = run(zip);
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.errors, "kadrix: " + zip.string() + ": Game (Japan).cue: " + zip.string() + "/Game (Japan).cue line " +
                               std::to_string(file_line(set / "Game (Japan).cue")) +
                               ": FILE names 'disc image.bin', which is missing (looked for " + zip.string() +
                               "/disc image.bin)\n");
    EXPECT_EQ(done.errors.find(temporary().string()), std::string::npos) << done.errors;
}

}  // namespace
