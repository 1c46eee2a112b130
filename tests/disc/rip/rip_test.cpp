// Rips as one disc: sector numbers across tracks, and every sample rip of
// make_disc read back to the ISO image's sectors and the sample disc's
// archives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "disc/disc_error.h"
#include "disc/rip/alcohol.h"
#include "disc/rip/clonecd.h"
#include "disc/rip/cue_sheet.h"
#include "disc/track/data_track.h"
#include "host/host_files.h"
#include "disc/iso9660/iso9660.h"
#include "disc/rip/raw_layout.h"
#include "disc/rip/rip.h"
#include "disc/rip/toc_sheet.h"
#include "disc/rip/image_forms.h"
#include "disc/rip/unread_forms.h"
#include "support/cannot_run.h"
#include "support/run_program.h"
#include "rip_sets.h"
#include "support/files.h"
#include "support/bmp_reader.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"
#include "disc/rip/rip_test_cases.h"

namespace fs = std::filesystem;

using namespace rip_test_cases;

namespace {

TEST(RipReader, NumbersRunAcrossTracksAndStopAtGaps) {
    TempFolder folder;
    // Track a: sectors 0..9 of its file as disc sectors 100..109; track b: sectors
    // 10..14 of its own file as 110..114; track c after a gap, 200..202.
    write_bytes(folder / "a", numbered_frames(10, 2352, 16));
    write_bytes(folder / "b", numbered_frames(15, 2048, 0));
    write_bytes(folder / "c", numbered_frames(3, 2336, 8));
    RipTracks rip;
    rip.tracks = {{folder / "a", 0, 2352, 16, 10, 100}, {folder / "b", 10 * 2048, 2048, 0, 5, 110},
                  {folder / "c", 0, 2336, 8, 3, 200}};
    RipReader reader;
    ASSERT_EQ(reader.open(rip.tracks, host::host_files()), std::nullopt);
    std::vector<uint8_t> dest(20 * USER_BYTES);
    ASSERT_EQ(reader.read_sectors(105, 20, dest.data()), 10u) << "through a into b, up to the gap";
    for (uint64_t s = 0; s < 5; ++s) EXPECT_TRUE(holds_sector(dest.data() + s * USER_BYTES, 5 + s));
    for (uint64_t s = 0; s < 5; ++s) EXPECT_TRUE(holds_sector(dest.data() + (5 + s) * USER_BYTES, 10 + s));
    EXPECT_EQ(reader.read_sectors(99, 2, dest.data()), 0u);
    EXPECT_EQ(reader.read_sectors(150, 1, dest.data()), 0u);
    ASSERT_EQ(reader.read_sectors(201, 5, dest.data()), 2u);
    EXPECT_TRUE(holds_sector(dest.data(), 1));
    EXPECT_EQ(reader.read_sectors(~uint64_t{0}, 1, dest.data()), 0u);

    // A track whose file is shorter than the sheet says ends the run there.
    rip.tracks[0].sectors = 12;
    rip.tracks[1].first_sector = 112;
    ASSERT_EQ(reader.open(rip.tracks, host::host_files()), std::nullopt);
    EXPECT_EQ(reader.read_sectors(108, 10, dest.data()), 2u);

    rip.tracks[2].file = folder / "missing";
    EXPECT_EQ(reader.open(rip.tracks, host::host_files()), folder / "missing");
}

// Every rip of the sample disc as make_disc --rip-set writes it.
class RipSets : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete sets;
        delete iso;
        sets = nullptr;
        iso = nullptr;
    }
    // The tool first, then the fixtures: a builder that throws fails the test.
    void SetUp() override {
        REQUIRE_TOOL("xorriso");  // the sample ISO
        if (sets != nullptr) return;
        SampleRips rips = sample_rips();
        sets = new std::vector<RipSet>(std::move(rips.sets));
        sets->insert(sets->end(), rips.toc_sets.begin(), rips.toc_sets.end());
        iso = new std::vector<uint8_t>(read_file(sample_iso()));
    }

    static void expect_last_session(const std::string& entry);

    // The archives that the root lookup finds through `source` in the session
    // that begins at `volume_start`, read whole.
    static void expect_archives(const SectorSource& source, uint64_t volume_start) {
        for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) {
            SCOPED_TRACE(name);
            const std::vector<uint8_t> expected = read_file(sample_disc() / name);
            const Outcome<IsoFile, IsoLookup> file = find_root_file(source, name, volume_start);
            ASSERT_TRUE(file.ok());
            ASSERT_EQ(file->size, expected.size());
            std::vector<uint8_t> bytes;
            for (const IsoExtent& extent : file->extents) {
                const size_t at = bytes.size();
                bytes.resize(at + (extent.bytes + USER_BYTES - 1) / USER_BYTES * USER_BYTES);
                for (uint64_t s = 0; s * USER_BYTES < extent.bytes; ++s)
                    ASSERT_TRUE(source(extent.first_sector + s, bytes.data() + at + s * USER_BYTES)) << "sector " << s;
                bytes.resize(at + extent.bytes);
            }
            EXPECT_TRUE(bytes == expected);
        }
    }

    static std::vector<uint8_t>* iso;
    static std::vector<RipSet>* sets;
};

std::vector<uint8_t>* RipSets::iso = nullptr;

std::vector<RipSet>* RipSets::sets = nullptr;

TEST_F(RipSets, EverySetReadsBackAsTheIsoImage) {
    const uint64_t iso_sectors = iso->size() / USER_BYTES;
    ASSERT_EQ(sets->size(), 14u);
    for (const RipSet& set : *sets) {
        SCOPED_TRACE(set.name);
        const DataTrack track = located_track(set.entry);
        EXPECT_EQ(track.start, 0u);
        EXPECT_EQ(track.frame_size, set.frame_size);
        EXPECT_EQ(track.user_offset, set.user_offset);
        EXPECT_EQ(track.sectors, iso_sectors);  // never the audio frames after the data

        TrackReader reader;
        ASSERT_TRUE(reader.open(track, host::host_files()));
        std::vector<uint8_t> user(iso->size());
        ASSERT_EQ(reader.read_sectors(0, iso_sectors, user.data()), iso_sectors);
        for (uint64_t s = 0; s < iso_sectors; ++s)
            ASSERT_EQ(std::memcmp(user.data() + s * USER_BYTES, iso->data() + s * USER_BYTES, USER_BYTES), 0)
                << "sector " << s;
    }
}

TEST_F(RipSets, EverySetHoldsTheThreeArchives) {
    for (const RipSet& set : *sets) {
        SCOPED_TRACE(set.name);
        const DataTrack track = located_track(set.entry);
        TrackReader reader;
        ASSERT_TRUE(reader.open(track, host::host_files()));
        expect_archives([&reader](uint64_t sector, uint8_t* dest) { return reader.read_sector(sector, dest); }, 0);
    }
}

// The disc of two sessions: its tracks by disc address, the second session's
// file system found at the session start, and through it the archives, the
// replaced EVEGRAPH.BIN from the second session and the others from the first.
TEST_F(RipSets, TheLastSessionOfATwoSessionDisc) {
    REQUIRE_TOOL("genisoimage");  // the sessions' images
    const std::vector<RipSet> two_sessions = sample_two_sessions();
    for (const RipSet& set : two_sessions) {
        SCOPED_TRACE(set.name);
        expect_last_session(set.entry);
    }
}

void RipSets::expect_last_session(const std::string& entry) {
    const RipOutcome rip = locate_rip(entry, host::host_files());
    ASSERT_TRUE(rip.ok()) << rip.error().why;
    ASSERT_EQ(rip->tracks.size(), 2u);
    const uint64_t first_sectors = rip->tracks[0].sectors;
    EXPECT_EQ(rip->tracks[0].first_sector, 0u);
    EXPECT_EQ(rip->session_start, second_session_start(static_cast<uint32_t>(first_sectors)));
    EXPECT_EQ(rip->tracks[1].first_sector, rip->session_start);

    RipReader reader;
    ASSERT_EQ(reader.open(rip->tracks, host::host_files()), std::nullopt);
    uint8_t descriptor[USER_BYTES];
    ASSERT_EQ(reader.read_sectors(rip->session_start + 16, 1, descriptor), 1u);
    EXPECT_EQ(std::memcmp(descriptor, "\x01" "CD001", 6), 0);
    // The root lookup of the last session, by disc address.
    const uint64_t start = rip->session_start;
    const SectorSource source = [&reader](uint64_t sector, uint8_t* dest) { return reader.read_sectors(sector, 1, dest) == 1; };
    expect_archives(source, start);
    const auto replaced = find_root_file(source, "EVEGRAPH.BIN", start);
    const auto kept = find_root_file(source, "SD.BIN", start);
    ASSERT_TRUE(replaced.ok() && kept.ok());
    EXPECT_GE(replaced->extents.at(0).first_sector, start);
    EXPECT_LT(kept->extents.at(0).first_sector, first_sectors);
    // What the first session alone holds is another EVEGRAPH.BIN.
    const auto first_session = find_root_file(source, "EVEGRAPH.BIN", 0);
    ASSERT_TRUE(first_session.ok());
    EXPECT_LT(first_session->extents.at(0).first_sector, first_sectors);
}

TEST_F(RipSets, MissingDataFilesAreNamedAsTheSheetResolvesThem) {
    struct Case {
        const char* set;
        const char* data_file;  // removed, then expected in `missing`
    };
    for (const Case& c : {Case{"cue-multi-mode1", "Game (Japan) (Track 1).bin"}, Case{"cue-single", "disc image.bin"},
                          Case{"clonecd", "Game.img"}, Case{"alcohol-2352", "Game.mdf"},
                          Case{"toc-cooked", "Game.bin"}}) {
        SCOPED_TRACE(c.set);
        const auto set = std::find_if(sets->begin(), sets->end(), [&](const RipSet& s) { return s.name == c.set; });
        ASSERT_NE(set, sets->end());
        // The set is shared: the file goes missing from a copy.
        const TempFolder scratch;
        const fs::path entry = scratch.path / c.set / fs::path(set->entry).filename();
        fs::copy(fs::path(set->entry).parent_path(), entry.parent_path());
        const std::string data = folder_of(entry.string()) + c.data_file;
        fs::remove(data);
        const RipError error = located_failure(entry.string());
        EXPECT_EQ(error.why, RipFailure::missing_file);
        EXPECT_EQ(error.file, data);
    }
}

}  // namespace
