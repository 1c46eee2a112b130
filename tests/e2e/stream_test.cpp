// Runs of build/kadrix on zipped and 7-Zipped rips whose tracks are read
// from the archive as they decompress: the files of the folder, nothing left
// in the temporary folder; an ISO whose root directory lies after the
// archives (the member begun again); a track whose CRC-32 is wrong, refused
// before any picture is replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/shared_fixture.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

void run_tool(const std::string& tool, const std::vector<std::string>& args, const fs::path& folder) {
    const RunResult run = run_program(find_tool(tool.c_str()), args, folder.string());
    if (run.status != 0) throw std::runtime_error(tool + " failed: " + run.errors + run.output);
}

constexpr size_t SECTOR = 2048;

uint32_t little_32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8 | uint32_t{bytes.at(at + 2)} << 16 |
           uint32_t{bytes.at(at + 3)} << 24;
}
void put_little_32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}
// ISO 9660's both-endian 32-bit field at `at`: little-endian, then big-endian.
void put_both_32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    put_little_32(bytes, at, value);
    put_big_endian(bytes, at + 4, value, 4);
}

// The ISO with the root directory of each volume descriptor (the primary and
// Joliet's) moved to the image's end, past the archives' data: its records
// and "." and "..", the descriptors' roots and volume sizes and the first
// entry of each path table point there.
std::vector<uint8_t> root_after_files(std::vector<uint8_t> iso) {
    for (size_t sector = 16;; ++sector) {
        const size_t at = sector * SECTOR;
        const uint8_t type = iso.at(at);
        if (type == 255) break;
        if (type != 1 && type != 2) continue;
        const size_t root = at + 156;
        const uint32_t old_place = little_32(iso, root + 2);
        const uint32_t length = little_32(iso, root + 10);
        const auto new_place = static_cast<uint32_t>(iso.size() / SECTOR);
        const size_t sectors = (length + SECTOR - 1) / SECTOR;
        std::vector<uint8_t> extent(iso.begin() + static_cast<ptrdiff_t>(size_t{old_place} * SECTOR),
                                    iso.begin() + static_cast<ptrdiff_t>((old_place + sectors) * SECTOR));
        put_both_32(extent, 2, new_place);           // "."
        put_both_32(extent, extent.at(0) + 2, new_place);  // "..", the root's own
        iso.insert(iso.end(), extent.begin(), extent.end());
        put_both_32(iso, root + 2, new_place);
        put_little_32(iso, little_32(iso, at + 140) * SECTOR + 2, new_place);  // the L path table's root
        put_big_endian(iso, big_endian(iso, at + 148, 4) * SECTOR + 2, new_place, 4);  // the M path table's
    }
    for (size_t sector = 16; iso.at(sector * SECTOR) != 255; ++sector)
        if (iso.at(sector * SECTOR) == 1 || iso.at(sector * SECTOR) == 2)
            put_both_32(iso, sector * SECTOR + 80, static_cast<uint32_t>(iso.size() / SECTOR));
    return iso;
}

// The cue of several tracks zipped (zip's defaults, and -1) and 7-Zipped
// (7zz's defaults); the ISO whose root lies after its files, read back by
// xorriso, zipped.
fs::path archives() {
    const SampleRips rips = sample_rips();
    return shared_fixture("stream-runs", [&](const fs::path& made) {
        const fs::path set = rips.folder / "cue-multi-mode1";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(set)) names.push_back(entry.path().filename().string());
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-q"}, std::vector<std::string>{"-q", "-1"}}) {
            std::vector<std::string> args = options;
            args.push_back((made / (options.size() == 1 ? "set.zip" : "set-1.zip")).string());
            args.insert(args.end(), names.begin(), names.end());
            run_tool("zip", args, set);
        }
        std::vector<std::string> seven = {"a", "-bd", "-bso0", (made / "set.7z").string()};
        seven.insert(seven.end(), names.begin(), names.end());
        run_tool("7zz", seven, set);

        fs::create_directory(made / "late");
        write_bytes((made / "late/game.iso").string(), root_after_files(read_file(sample_iso().string())));
        const RunResult listed =
            run_program(find_tool("xorriso"), {"-indev", (made / "late/game.iso").string(), "-ls", "/"}, made.string());
        if (listed.status != 0 || listed.output.find("EVEGRAPH.BIN") == std::string::npos)
            throw std::runtime_error("xorriso does not read the moved root: " + listed.errors + listed.output);
        run_tool("zip", {"-q", (made / "late.zip").string(), "game.iso"}, made / "late");
        fs::remove_all(made / "late");
    });
}

// The name of the data track's file in the cue of several tracks.
std::string data_track_name() {
    const fs::path set = sample_rips().folder / "cue-multi-mode1";
    std::string largest;
    uintmax_t most = 0;
    for (const auto& entry : fs::directory_iterator(set))
        if (entry.file_size() > most) {
            most = entry.file_size();
            largest = entry.path().filename().string();
        }
    return largest;
}

class StreamRuns : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"zip", "7zz", "xorriso"}) REQUIRE_TOOL(tool);
        folder = archives();
        reference = sample_pictures(KADRIX_BIN);
        fs::create_directory(temporary.path / "tmp");
    }
    RunResult run(const fs::path& archive, const fs::path& output) const {
        return run_program(KADRIX_BIN, {archive.string()}, output.string(),
                           {"TMPDIR=" + (temporary.path / "tmp").string()});
    }
    fs::path folder, reference;
    TempFolder temporary;
};

TEST_F(StreamRuns, ZippedAnd7ZippedTracksGiveTheFilesOfTheFolderAndLeaveNothing) {
    for (const char* name : {"set.zip", "set-1.zip", "set.7z", "late.zip"}) {
        SCOPED_TRACE(name);
        TempFolder output;
        const RunResult done = run(folder / name, output.path);
        EXPECT_EQ(done.status, 0) << done.errors;
        EXPECT_EQ(done.output, whole_run_lines());
        EXPECT_EQ(done.errors, "");
        EXPECT_EQ(first_difference(output.path, reference), "");
        EXPECT_EQ(count_files(temporary.path / "tmp"), 0u);
    }
}

// Standard error on a terminal (util-linux's script gives the run one, its
// standard output still a file): how far the track's reading is shows there,
// rewritten in place and wiped before the count-down; standard output and
// the pictures are a run's without it.
TEST_F(StreamRuns, HowFarTheTrackIsShowsOnATerminalAndNothingElseChanges) {
    REQUIRE_TOOL("script");
    TempFolder output;
    const fs::path archive = folder / "set.zip", lines = temporary.path / "output.txt";
    const std::string command = "TMPDIR='" + (temporary.path / "tmp").string() + "' '" + KADRIX_BIN + "' '" +
                                archive.string() + "' > '" + lines.string() + "'";
    const RunResult run = run_program(find_tool("script"), {"-qec", command, "/dev/null"}, output.path.string());
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<uint8_t> written = read_file(lines.string());
    EXPECT_EQ(std::string(written.begin(), written.end()), whole_run_lines());
    EXPECT_EQ(first_difference(output.path, reference), "");
    const std::string shown = "\rkadrix: unpacking " + archive.string() + ": ";
    EXPECT_EQ(run.output.rfind(shown, 0), 0u) << run.output;
    EXPECT_NE(run.output.find(shown + "100%"), std::string::npos) << run.output;
    const size_t last_line = run.output.rfind(shown);
    ASSERT_NE(last_line, std::string::npos);
    const std::string after = run.output.substr(run.output.find('\r', last_line + 1));
    EXPECT_EQ(after.find_first_not_of(" \r"), std::string::npos) << "the line is gone at the end";
    EXPECT_EQ(run.output.find('\n'), std::string::npos);
}

// The data track's CRC-32 wrong in its local header: the run reads the
// archives through it, then finds the member damaged at its end, before the
// count-down: the open error, the reason naming the archive and the member,
// and the pictures of an earlier run as they were.
TEST_F(StreamRuns, ATrackWhoseCrcIsWrongIsRefusedBeforeAnyPictureIsReplaced) {
    const std::string track = data_track_name();
    std::vector<uint8_t> zip = read_file((folder / "set.zip").string());
    const auto named = std::search(zip.begin(), zip.end(), track.begin(), track.end());
    ASSERT_NE(named, zip.end());
    const auto local = static_cast<size_t>(named - zip.begin()) - 30;
    ASSERT_EQ(little_32(zip, local), 0x04034B50u);  // the local header of the first member of that name
    zip.at(local + 14) ^= 0x01;
    const fs::path damaged = temporary.path / "crc.zip";
    write_bytes(damaged.string(), zip);

    TempFolder output;
    for (const auto& entry : fs::directory_iterator(reference))
        fs::copy_file(entry.path(), output.path / entry.path().filename());
    const RunResult refused = run(damaged, output.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "file open error.[" + damaged.string() + "/EVEGRAPH.BIN]\n");
    const std::string reason = "kadrix: " + damaged.string() + ": cannot read member '" + track + "': ZIP bad CRC";
    EXPECT_EQ(refused.errors.substr(0, reason.size()), reason);
    EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 1) << refused.errors;
    EXPECT_EQ(first_difference(output.path, reference), "");
    EXPECT_EQ(count_files(temporary.path / "tmp"), 0u);
}

// An audio track of 4 MiB (read as a stream, which no picture needs) whose
// CRC-32 is wrong in its local header: the run converts without reading it;
// --verify reads every member of the zip and refuses it, naming the archive
// and the member, converting nothing.
TEST_F(StreamRuns, VerifyChecksTheMembersThatNoPictureNeeds) {
    const fs::path set = temporary.path / "set";
    fs::create_directory(set);
    const fs::path rip = sample_rips().folder / "cue-multi-mode1";
    const std::string data = "Game (Japan) (Track 1).bin", audio = "Game (Japan) (Track 2).bin";
    fs::copy_file(rip / data, set / data);
    std::vector<uint8_t> music(1800 * 2352);
    uint32_t noise = 12345;
    for (uint8_t& byte : music) byte = static_cast<uint8_t>((noise = noise * 1103515245 + 12345) >> 16);
    write_bytes((set / audio).string(), music);
    write_text(set / "Game (Japan).cue",
                "FILE \"" + data + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\nFILE \"" + audio +
                    "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    const fs::path zipped = temporary.path / "audio-crc.zip";
    run_tool("zip", {"-q", zipped.string(), "Game (Japan).cue", data, audio}, set);
    std::vector<uint8_t> zip = read_file(zipped.string());
    const auto named = std::search(zip.begin(), zip.end(), audio.begin(), audio.end());
    ASSERT_NE(named, zip.end());
    const auto local = static_cast<size_t>(named - zip.begin()) - 30;
    ASSERT_EQ(little_32(zip, local), 0x04034B50u);  // the local header of the first member of that name
    zip.at(local + 14) ^= 0x01;
    write_bytes(zipped.string(), zip);

    {
        TempFolder output;
        const RunResult converted = run(zipped, output.path);
        EXPECT_EQ(converted.status, 0) << converted.errors;
        EXPECT_EQ(first_difference(output.path, reference), "");
    }
    TempFolder output;
    const RunResult refused = run_program(KADRIX_BIN, {"--verify", zipped.string()}, output.path.string(),
                                          {"TMPDIR=" + (temporary.path / "tmp").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "file read error.[" + zipped.string() + "/EVEGRAPH.BIN]\n");
    const std::string reason = "kadrix: " + zipped.string() + ": cannot read member '" + audio + "': ZIP bad CRC";
    EXPECT_EQ(refused.errors.substr(0, reason.size()), reason);
    EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 1) << refused.errors;
    EXPECT_EQ(count_files(output.path), 0u);
    EXPECT_EQ(count_files(temporary.path / "tmp"), 0u);
}

}  // namespace
