// A zip's or 7z's track read from the archive as it decompresses
// (member_stream.h): any read gives the member's bytes, a read behind what
// the stream holds begins the member again, what was kept is served without
// that, and the member's CRC-32 fails it at its end. A disc opened from an
// archive writes into the scratch folder no more than the sheet, the small
// members and the heads of its tracks' placeholders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/open_disc.h"
#include "disc/packed/member_stream.h"
#include "disc/packed/packed_archive.h"
#include "disc/packed_disc.h"
#include "host/readable_file.h"
#include "support/cannot_run.h"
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

// The sample ISO zipped alone, and the cue of several tracks zipped and
// 7-Zipped with the tools' defaults.
fs::path archives() {
    const SampleRips rips = sample_rips();
    return shared_fixture("stream-archives", [&](const fs::path& made) {
        fs::create_directory(made / "iso");
        fs::copy_file(sample_iso(), made / "iso/game.iso");
        run_tool("zip", {"-q", (made / "iso.zip").string(), "game.iso"}, made / "iso");
        fs::remove_all(made / "iso");
        const fs::path set = rips.folder / "cue-multi-mode1";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(set)) names.push_back(entry.path().filename().string());
        std::vector<std::string> zip = {"-q", (made / "set.zip").string()};
        zip.insert(zip.end(), names.begin(), names.end());
        run_tool("zip", zip, set);
        std::vector<std::string> seven = {"a", "-bd", "-bso0", (made / "set.7z").string()};
        seven.insert(seven.end(), names.begin(), names.end());
        run_tool("7zz", seven, set);
    });
}

// The member of the archive at `path` named `name`, as the listing gives it.
PackedMember member_of(const fs::path& path, PackedKind kind, const std::string& name) {
    std::vector<uint8_t> buffer(256 * 1024);
    const Listed listed = list_archive(path.string(), kind, buffer);
    if (!listed) throw std::runtime_error(packed_reason(path.string(), listed.error()));
    for (const PackedMember& member : *listed)
        if (member.name == name) return member;
    throw std::runtime_error(name + " is not in " + path.string());
}

class MemberStreams : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"zip", "7zz", "xorriso"}) REQUIRE_TOOL(tool);
        folder = archives();
        iso = read_file(sample_iso().string());
    }
    fs::path folder;
    std::vector<uint8_t> iso;
};

TEST_F(MemberStreams, ReadsGiveTheMemberWhereverTheyAreAndOnlyReadsBehindTheWindowBeginItAgain) {
    const fs::path zip = folder / "iso.zip";
    MemberStream stream(zip.string(), PackedKind::zip, member_of(zip, PackedKind::zip, "game.iso"));
    ASSERT_EQ(stream.size(), iso.size());
    ASSERT_GT(iso.size(), uint64_t{8} << 20) << "the member must be larger than the window of the stream";
    const auto expect_bytes = [&](uint64_t offset, size_t count, unsigned restarts) {
        SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(count));
        std::vector<uint8_t> bytes(count);
        ASSERT_TRUE(stream.read_at(offset, bytes.data(), count));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), iso.begin() + static_cast<ptrdiff_t>(offset)));
        EXPECT_EQ(stream.restarts(), restarts);
    };
    struct Read {
        uint64_t offset;
        size_t count;
        unsigned restarts;  // how many there have been once it is done
    };
    const uint64_t end = iso.size();
    const std::vector<Read> reads = {
        {37632, 2352, 0},                  // forward from the start
        {40000, 100000, 0},                // on
        {20000, 1000, 0},                  // behind, within the window
        {end - 8192, 8192, 0},             // to the end
        {37632, 2352, 0},                  // kept: read while keeping
        {1 << 20, 4096, 1},                // behind the window, not kept: begun again (the window now
                                           // large enough for a read that far behind)
        {(1 << 20) + 4096, 3 << 20, 1},    // a long read forward, across the window's wrap
        {end - 1, 1, 1},                   // the last byte
    };
    for (const Read& read : reads) expect_bytes(read.offset, read.count, read.restarts);
    uint8_t past[2];
    EXPECT_FALSE(stream.read_at(end - 1, past, 2));  // past the end: nothing
    EXPECT_EQ(stream.finish({}), std::nullopt);
    EXPECT_EQ(stream.failure(), "");
    expect_bytes(0, 4096, 1);  // once finished, as before
}

// Pieces kept while reading, touching or overlapping, serve a read across
// them later from memory, whatever order they came in.
TEST_F(MemberStreams, KeptPiecesServeAReadAcrossThemWithoutARestart) {
    const fs::path zip = folder / "iso.zip";
    MemberStream stream(zip.string(), PackedKind::zip, member_of(zip, PackedKind::zip, "game.iso"));
    struct Read {
        uint64_t offset;
        size_t count;
    };
    const std::vector<Read> kept = {
        {100000, 100000}, {300000, 100000}, {150000, 200000},  // the third fills the gap between
        {400000, 50000},                                          // touches the end of the run
        {90000, 20000},                                           // overlaps its start
    };
    std::vector<uint8_t> bytes(400000);
    for (const Read& read : kept) ASSERT_TRUE(stream.read_at(read.offset, bytes.data(), read.count));
    ASSERT_TRUE(stream.read_at(iso.size() - 4096, bytes.data(), 4096));  // far ahead: the start left the window
    ASSERT_EQ(stream.restarts(), 0u);
    ASSERT_TRUE(stream.read_at(90000, bytes.data(), 360000));
    EXPECT_EQ(stream.restarts(), 0u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 360000, iso.begin() + 90000));
    ASSERT_TRUE(stream.read_at(80000, bytes.data(), 20000));  // begins before what is kept
    EXPECT_EQ(stream.restarts(), 1u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 20000, iso.begin() + 80000));
}

// A zip whose member's CRC-32 (in its local header) is wrong: every byte
// reads, and the end fails, as libarchive says it, naming the archive and
// the member; the stream's reads fail from then on.
TEST_F(MemberStreams, AWrongCrcFailsTheMemberAtItsEnd) {
    TempFolder work;
    std::vector<uint8_t> zip = read_file((folder / "iso.zip").string());
    zip.at(14) ^= 0x01;
    const fs::path damaged = work.path / "crc.zip";
    write_bytes(damaged.string(), zip);
    MemberStream stream(damaged.string(), PackedKind::zip, member_of(damaged, PackedKind::zip, "game.iso"));
    std::vector<uint8_t> head(4096);
    EXPECT_TRUE(stream.read_at(0, head.data(), head.size()));
    uint64_t told = 0;
    const std::optional<PackedError> failed = stream.finish([&](uint64_t done) { told = done; });
    ASSERT_TRUE(failed.has_value());
    EXPECT_GT(told, iso.size() / 2);
    const std::string reason = damaged.string() + ": cannot read member 'game.iso': ZIP bad CRC";
    EXPECT_EQ(packed_reason(damaged.string(), *failed).substr(0, reason.size()), reason);
    EXPECT_EQ(stream.failure(), packed_reason(damaged.string(), *failed));
    EXPECT_FALSE(stream.read_at(1 << 20, head.data(), head.size()));
}

// The bytes that the files under `folder` take on the disk, and the most that one does.
struct Taken {
    uint64_t total = 0, most = 0, sizes = 0;
};
Taken taken_under(const fs::path& folder) {
    Taken taken;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info;
        if (!entry.is_regular_file() || ::stat(entry.path().c_str(), &info) != 0) continue;
        const auto blocks = static_cast<uint64_t>(info.st_blocks) * 512;
        taken.total += blocks;
        taken.most = std::max(taken.most, blocks);
        taken.sizes += static_cast<uint64_t>(info.st_size);
    }
    return taken;
}

// The cue of several tracks, zipped and 7-Zipped: while the disc inside is
// opened, the scratch folder takes no more than the small members whole and
// each track's head; the archives read through the disc are those of the
// folder, the member's check made by prepare.
TEST_F(MemberStreams, ATrackIsAPlaceholderInTheScratchFolderAndIsReadFromTheArchive) {
    const fs::path disc_folder = sample_disc();
    for (const auto& [name, kind] : {std::pair{"set.zip", PackedKind::zip}, std::pair{"set.7z", PackedKind::seven_zip}}) {
        SCOPED_TRACE(name);
        const fs::path archive = folder / name;
        std::optional<Taken> seen;
        DiscOutcome opened = open_packed_disc(archive.string(), kind, RUN_ARCHIVES,
                                              [&](const std::string& path, const host::FileOpener& files) {
                                                  seen = taken_under(fs::path(path).parent_path());
                                                  DiscSettings settings{1};
                                                  settings.files = &files;
                                                  return open_disc(path, settings, RUN_ARCHIVES);
                                              });
        ASSERT_TRUE(opened) << opened.error().reason;
        ASSERT_TRUE(seen.has_value());
        // The sheet and the audio tracks (small) whole, the data track's head.
        EXPECT_LE(seen->most, 2 * STREAMED_HEAD_BYTES + 65536);
        EXPECT_LT(seen->total, seen->sizes / 4) << "the set is " << seen->sizes << " bytes";
        Disc& disc = **opened;
        ASSERT_EQ(disc.prepare(RUN_ARCHIVES[0], {}), std::nullopt);
        for (const char* archive_name : RUN_ARCHIVES) {
            SCOPED_TRACE(archive_name);
            const std::vector<uint8_t> expected = read_file((disc_folder / archive_name).string());
            ASSERT_EQ(disc.open(archive_name), std::nullopt);
            std::vector<uint8_t> bytes(expected.size() + 4096);
            const int32_t got = disc.read(bytes.data(), static_cast<int32_t>(bytes.size()));
            disc.close();
            ASSERT_EQ(static_cast<size_t>(got), expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
        }
    }
}

}  // namespace
