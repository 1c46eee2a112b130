// SectorDisc over its one SectorReader: the archives of the sample ISO read
// through a reader that the test controls, what the reader says of a short
// read, of its frames and of its whole image passed on as the disc's.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "disc/sector_disc.h"
#include "disc/track/cd_frame.h"
#include "disc/track/sector_reader.h"
#include "support/files.h"
#include "support/sample_fixtures.h"

namespace {

// What the test makes the reader do, and what it saw.
struct Script {
    std::optional<uint64_t> bad_from;  // sectors from here on cannot be read
    int short_reads = 0;               // the reads that stopped short so far
    std::string notice;                // what read_notice says
    std::string whole;                 // what check_whole_data says
    bool whole_short_of_memory = false;
};

// The sectors of an ISO image in memory.
class ScriptedSectors final : public SectorReader {
public:
    ScriptedSectors(std::vector<uint8_t> image, Script& script) : image_(std::move(image)), script_(script) {}

    uint64_t read_sectors(uint64_t first, uint64_t count, uint8_t* dest) override {
        const uint64_t held = image_.size() / USER_BYTES;
        uint64_t end = std::min(first + count, held);
        if (script_.bad_from) end = std::min(end, std::max(first, *script_.bad_from));
        if (end <= first) end = first;
        std::copy_n(image_.begin() + static_cast<long>(first * USER_BYTES), (end - first) * USER_BYTES, dest);
        if (end - first < count) ++script_.short_reads;
        return end - first;
    }
    // Each short read has a reason of its own, so that the test sees which one the disc kept.
    std::string read_failure() const override {
        return script_.short_reads == 0 ? "" : "short read " + std::to_string(script_.short_reads);
    }
    std::string read_notice() const override { return script_.notice; }
    std::string check_whole_data(const VerifyProgress& progress) override {
        progress(1, 2);
        progress(2, 2);
        if (script_.whole_short_of_memory) throw std::bad_alloc();
        return script_.whole;
    }

private:
    std::vector<uint8_t> image_;
    Script& script_;
};

class SectorDiscs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        iso = new std::vector<uint8_t>(read_file(sample_iso().string()));
        archive = new std::vector<uint8_t>(read_file((sample_disc() / "EVEGRAPH.BIN").string()));
    }
    static void TearDownTestSuite() {
        delete iso;
        delete archive;
        iso = archive = nullptr;
    }

    SectorDisc disc_of(Script& script) {
        return SectorDisc("game.iso", "/r/game.iso", std::make_unique<ScriptedSectors>(*iso, script));
    }
    // All that the disc delivers of the open archive, in reads of `chunk` bytes.
    static std::vector<uint8_t> read_all(Disc& disc, int32_t chunk) {
        std::vector<uint8_t> bytes, part(static_cast<size_t>(chunk));
        for (int32_t got; (got = disc.read(part.data(), chunk)) > 0;) bytes.insert(bytes.end(), part.begin(), part.begin() + got);
        return bytes;
    }

    static std::vector<uint8_t>* iso;
    static std::vector<uint8_t>* archive;
};
std::vector<uint8_t>* SectorDiscs::iso = nullptr;
std::vector<uint8_t>* SectorDiscs::archive = nullptr;

TEST_F(SectorDiscs, ReadTheArchivesThroughTheirReader) {
    Script script;
    SectorDisc disc = disc_of(script);
    ASSERT_EQ(disc.open("EVEGRAPH.BIN"), std::nullopt);
    EXPECT_TRUE(read_all(disc, 4 * USER_BYTES) == *archive) << "its last sector holds less than a sector of it";
    EXPECT_EQ(disc.read_failure(), "");
    EXPECT_EQ(disc.read_notice(), "");
    EXPECT_EQ(disc.verify("EVEGRAPH.BIN", [](uint64_t, uint64_t) {}), std::nullopt);
}

TEST_F(SectorDiscs, TheFirstShortReadOfTheArchiveGivesTheReason) {
    Script script;
    SectorDisc disc = disc_of(script);
    ASSERT_EQ(disc.open("EVEGRAPH.BIN"), std::nullopt);
    // The archive's sectors from its third on cannot be read.
    std::vector<uint8_t> sectors(2 * USER_BYTES);
    ASSERT_EQ(disc.read(sectors.data(), 2 * USER_BYTES), 2 * static_cast<int32_t>(USER_BYTES));
    const auto archive_start = std::search(iso->begin(), iso->end(), sectors.begin(), sectors.end());
    ASSERT_NE(archive_start, iso->end());
    script.bad_from = static_cast<uint64_t>(archive_start - iso->begin()) / USER_BYTES + 2;
    script.notice = "a frame read as it stands";

    ASSERT_EQ(disc.open("EVEGRAPH.BIN"), std::nullopt);
    const std::vector<uint8_t> got = read_all(disc, 2 * USER_BYTES);
    EXPECT_EQ(got.size(), 2 * USER_BYTES);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), archive->begin()));
    EXPECT_EQ(script.short_reads, 1);
    EXPECT_EQ(disc.read(sectors.data(), 2 * USER_BYTES), 0);
    EXPECT_EQ(script.short_reads, 2);
    EXPECT_EQ(disc.read_failure(), "short read 1") << "the first short read's reason, kept";
    EXPECT_EQ(disc.read_notice(), "a frame read as it stands");
    // The next open of an archive begins with no failure.
    script.bad_from.reset();
    ASSERT_EQ(disc.open("SD.BIN"), std::nullopt);
    EXPECT_EQ(disc.read_failure(), "");
}

TEST_F(SectorDiscs, TheReadersWholeCheckIsTheVerify) {
    struct Case {
        const char* what;
        std::string whole;
        bool short_of_memory;
        std::optional<Failure> expected;
    } cases[] = {
        {"the image checks", "", false, std::nullopt},
        {"a frame that fails", "game.bin: the frame at 00:02:16 (sector 166) is damaged beyond its parity", false,
         Failure{Message::read, "game.iso/EVEGRAPH.BIN",
                 "game.bin: the frame at 00:02:16 (sector 166) is damaged beyond its parity"}},
        {"memory runs short", "", true, Failure{Message::memory, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.whole = c.whole;
        script.whole_short_of_memory = c.short_of_memory;
        SectorDisc disc = disc_of(script);
        std::vector<std::pair<uint64_t, uint64_t>> told;
        const Result verified = disc.verify("EVEGRAPH.BIN", [&](uint64_t done, uint64_t total) { told.emplace_back(done, total); });
        ASSERT_EQ(verified.has_value(), c.expected.has_value());
        if (verified) {
            EXPECT_EQ(verified->message, c.expected->message);
            EXPECT_EQ(verified->subject, c.expected->subject);
            EXPECT_EQ(verified->reason, c.expected->reason);
        }
        EXPECT_EQ(told, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 2}, {2, 2}})) << "the progress reaches the reader";
    }
}

}  // namespace
