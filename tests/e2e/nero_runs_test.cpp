// Nero images (.nrg): runs of build/kadrix on the sample ISO written in every
// version, layout and frame size (each first read back by iat and, where it
// reads them, chdman), and runs on damaged and hostile images, each giving
// the open error and its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "disc/rip/nero.h"
#include "nero_image.h"
#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"
#include "disc/rip/nero_test_cases.h"

namespace fs = std::filesystem;

using namespace nero_test_cases;

namespace {

class NeroRuns : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete sets;
        sets = nullptr;
    }
    // The tool first, then the fixtures: a builder that throws fails the test.
    void SetUp() override {
        REQUIRE_TOOL("xorriso");  // the sample ISO
        if (sets != nullptr) return;
        sets = new std::vector<RipSet>(sample_nero_sets());
        reference = sample_pictures(KADRIX_BIN);
    }

    static std::vector<RipSet>* sets;
    static fs::path reference;
};

std::vector<RipSet>* NeroRuns::sets = nullptr;

fs::path NeroRuns::reference;

// The first `size` bytes of a file.
std::vector<uint8_t> head_of(const fs::path& path, uint64_t size) {
    std::vector<uint8_t> bytes = read_file(path.string());
    if (bytes.size() > size) bytes.resize(static_cast<size_t>(size));
    return bytes;
}

// iat finds the ISO 9660 image in any frame size and gives it back as 2048-byte
// sectors; it does not read the chain, so a chain larger than a frame comes
// out as sectors after the image.
TEST_F(NeroRuns, IatGivesTheIsoBackFromEveryImage) {
    REQUIRE_TOOL("iat");
    const std::string iat = find_tool("iat");
    const std::vector<uint8_t> iso = read_file(sample_iso().string());
    TempFolder scratch;
    for (const RipSet& set : *sets) {
        SCOPED_TRACE(set.name);
        const fs::path out = scratch.path / (set.name + ".iso");
        const RunResult run = run_program(iat, {"-i", set.entry, "-o", out.string(), "--iso"}, scratch.path.string());
        ASSERT_EQ(run.status, 0) << run.errors;
        if (set.name == "nero-v2-cd-text")
            EXPECT_TRUE(head_of(out, iso.size()) == iso);
        else
            EXPECT_TRUE(read_file(out.string()) == iso);
        fs::remove(out);
    }
}

// chdman reads version 2 disc-at-once images of the modes it knows (MODE1 of
// 2048 bytes, raw frames of mode 6): the track it extracts is the image's.
TEST_F(NeroRuns, ChdmanReadsTheVersion2DiscAtOnceImages) {
    REQUIRE_TOOL("chdman");
    const std::string chdman = find_tool("chdman");
    TempFolder scratch;
    for (const char* name : {"nero-v2-dao-2048", "nero-v2-dao-2352-mode2", "nero-v2-cd-text"}) {
        SCOPED_TRACE(name);
        const auto set = std::find_if(sets->begin(), sets->end(), [&](const RipSet& s) { return s.name == name; });
        ASSERT_NE(set, sets->end());
        const std::string chd = (scratch.path / "x.chd").string();
        const std::string cue = (scratch.path / "x.cue").string(), bin = (scratch.path / "x.bin").string();
        RunResult run = run_program(chdman, {"createcd", "-f", "-c", "none", "-i", set->entry, "-o", chd}, scratch.path.string());
        ASSERT_EQ(run.status, 0) << run.errors;
        run = run_program(chdman, {"extractcd", "-f", "-i", chd, "-o", cue, "-ob", bin}, scratch.path.string());
        ASSERT_EQ(run.status, 0) << run.errors;
        const std::vector<uint8_t> track = read_file(bin);
        EXPECT_EQ(track.size() % set->frame_size, 0u);
        EXPECT_TRUE(head_of(set->entry, track.size()) == track);
        EXPECT_EQ(track.size() / set->frame_size, (fs::file_size(sample_iso()) + 2047) / 2048);
    }
}

class EveryNeroImage : public NeroRuns, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryNeroImage, GivesTheFilesOfTheFolder) {
    const std::string ALL_LINES = whole_run_lines();
    size_t runs = 0;
    for (const RipSet& set : *sets) {
        if (!set.name.starts_with(GetParam())) continue;
        SCOPED_TRACE(set.name);
        TempFolder output;
        const RunResult run = run_program(KADRIX_BIN, {set.entry}, output.path.string());
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, ALL_LINES);
        EXPECT_EQ(first_difference(output.path, reference), "");
        ++runs;
    }
    EXPECT_GT(runs, 0u);
}

INSTANTIATE_TEST_SUITE_P(NeroImages, EveryNeroImage,
                         ::testing::Values("nero-v1-dao", "nero-v1-tao", "nero-v2-dao", "nero-v2-tao", "nero-v2-cd-text"));

// The disc of two sessions of rip_sets.h (the second replaces EVEGRAPH.BIN)
// as Nero keeps it: both tracks' frames one after the other, each session a
// SINF chunk, the addresses in the TAO table or in CUEX. A run that read the
// first session would write other pictures.
TEST_F(NeroRuns, TheLastSessionOfATwoSessionImage) {
    REQUIRE_TOOL("genisoimage");  // the sessions' images
    const std::vector<RipSet> two_sessions = sample_two_sessions();
    const fs::path folder = fs::path(two_sessions.at(0).entry).parent_path();
    const auto first_frames = static_cast<uint32_t>(fs::file_size(folder / "Game (Track 1).bin") / 2352);
    const auto second_frames = static_cast<uint32_t>(fs::file_size(folder / "Game (Track 2).bin") / 2352);
    const uint64_t frames_bytes = fs::file_size(folder / "Game.mdf");
    const std::vector<NeroChainTrack> tracks = {{6, 2352, 0, first_frames, 0},
                                                {6, 2352, uint64_t{first_frames} * 2352, second_frames,
                                                 second_session_start(first_frames)}};
    const std::string ALL_LINES = whole_run_lines();
    for (const NeroLayout layout : {NeroLayout::track_at_once, NeroLayout::disc_at_once}) {
        SCOPED_TRACE(layout == NeroLayout::disc_at_once ? "DAO" : "TAO");
        TempFolder scratch, output;
        const fs::path image = scratch.path / "Game.nrg";
        fs::copy_file(folder / "Game.mdf", image);
        const std::vector<uint8_t> chain = nero_chain(tracks, {NeroVersion::v2, layout, 0, {1, 1}}, frames_bytes);
        std::ofstream(image, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(chain.data()), static_cast<std::streamsize>(chain.size()));
        const RunResult run = run_program(KADRIX_BIN, {image.string()}, output.path.string());
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, ALL_LINES);
        EXPECT_EQ(first_difference(output.path, reference), "");
    }
}

// Damaged and hostile images, small ones written here, given through a
// folder and "..": the open error for the first archive as given, and one
// reason on standard error that names the image by its full path and says
// what is wrong, for every failure that a file can give.
TEST(NeroDamage, EachGivesTheOpenErrorAndAReasonNamingTheImage) {
    struct Case {
        const char* name;
        std::string bytes;
        NeroFailure failure;
    };
    const NeroChainOptions v2_dao{NeroVersion::v2, NeroLayout::disc_at_once, 0};
    const std::string good = image_bytes(4 * 2048, {data_track(2048, 4)}, v2_dao);
    const size_t chain = 4 * 2048;
    const size_t daox = good.find("DAOX");
    const auto changed = [&good](const std::function<void(std::string&)>& change) {
        std::string bytes = good;
        change(bytes);
        return bytes;
    };
    const std::vector<Case> cases = {
        {"footer outside the file", changed([](std::string& b) { put_be32(b, b.size() - 4, 0x7FFFFFFF); }),
         NeroFailure::chain_outside},
        {"chunk length past the end", changed([&](std::string& b) { put_be32(b, daox + 4, 0x7FFFFFFF); }),
         NeroFailure::chunk_past_end},
        {"no END!", changed([](std::string& b) { b.replace(b.find("END!"), 4, "XND!"); }), NeroFailure::no_end_chunk},
        {"no track table", changed([&](std::string& b) { b.replace(daox, 4, "DAOZ"); }), NeroFailure::no_track_table},
        {"track table of a broken size", chain_of(std::string("ETN2\0\0\0\x1F", 8) + std::string(31, '\0')),
         NeroFailure::bad_track_table},
        {"CUEX track that is no number", changed([&](std::string& b) { b[chain + 8 + 8 + 1] = '\x1F'; }),
         NeroFailure::bad_cue_sheet},
        {"sessions of more tracks than the table", changed([](std::string& b) { put_be32(b, b.find("SINF") + 8, 5); }),
         NeroFailure::bad_session_table},
        {"unknown sector size",
         changed([&](std::string& b) {
             b[daox + 8 + 22 + 12] = '\x07';
             b[daox + 8 + 22 + 13] = '\xD0';
         }),
         NeroFailure::unknown_frame_size},
        {"data track past the file", image_bytes(4 * 2048, {data_track(2048, 8)}, v2_dao), NeroFailure::track_outside},
        {"no data track", image_bytes(4 * 2352, {{7, 2352, 0, 4, 0}}, v2_dao), NeroFailure::no_data_track},
        {"too many tracks",
         image_bytes(2048, std::vector<NeroChainTrack>(120, data_track(2048, 1)), {NeroVersion::v1, NeroLayout::track_at_once, 0}),
         NeroFailure::too_many_tracks},
        {"CD-TEXT larger than any real one",
         image_bytes(2048, {data_track(2048, 1)}, {NeroVersion::v2, NeroLayout::disc_at_once, 70000}),
         NeroFailure::chain_too_large},
        {"not a Nero image", std::string(100000, 'x'), NeroFailure::no_footer},
        {"an empty file", "", NeroFailure::no_footer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder scratch, output;
        fs::create_directory(scratch.path / "sub");
        const fs::path image = scratch.path / "Game.nrg";
        const std::string given = (scratch.path / "sub" / ".." / "Game.nrg").string();
        write_text(image.string(), c.bytes);
        const RunResult run = run_program(KADRIX_BIN, {given}, output.path.string());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "file open error.[" + given + "/EVEGRAPH.BIN]\n");
        EXPECT_EQ(run.errors, "kadrix: " + image.string() + ": " + nero_failure_text(c.failure) + "\n");
        EXPECT_EQ(count_files(output.path), 0u);
    }
}

}  // namespace
