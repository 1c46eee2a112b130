// Runs of build/kadrix on rips (.bin, CHD, Nero) whose raw frames are
// damaged on purpose: corrected as a drive does, or refused naming the frame.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "disc/iso9660/iso9660.h"
#include "disc/track/cd_ecc.h"
#include "disc/track/data_track.h"
#include "raw_image.h"
#include "rip_sets.h"
#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"
#ifdef KADRIX_HAVE_CHD
#include "cd_set.h"
#include "disc/track/frame_check_test_cases.h"
#endif

namespace fs = std::filesystem;

using namespace frame_check_test_cases;

namespace {

void copy_next(uint8_t* frame, const uint8_t* next) { std::memcpy(frame, next, RAW_FRAME); }

// ---------------------------------------------------------------------------
// Runs on rips that carry such a frame inside EVEGRAPH.BIN: the pictures of
// the folder, or the read error naming the frame.

const std::string ALL_LINES = whole_run_lines();

// One kind of damage and what a run gives for it in each mode.
struct RunCase {
    const char* what;
    Damage mode1, mode2;
    FrameFault fault1, fault2;  // none: the folder's pictures
    bool noticed;               // with the notice of frames without an EDC, once
};

const std::vector<RunCase> RUN_CASES = {
    {"zeroed", zero_frame, zero_frame, FrameFault::zeroed, FrameFault::zeroed, false},
    {"copied from the next frame", copy_next, copy_next, FrameFault::misplaced, FrameFault::misplaced, false},
    {"a broken sync", break_sync, break_sync, FrameFault::none, FrameFault::no_sync, false},
    {"no EDC or parity under a good header, two frames", drop_edc_mode1, drop_edc_mode2, FrameFault::none,
     FrameFault::none, true},
    {"repairable", flip_two_bytes, flip_two_bytes, FrameFault::none, FrameFault::none, false},
    {"unrepairable", flip_a_run, flip_a_run, FrameFault::damaged, FrameFault::damaged, false},
};

// A rip to damage: the file of its data track, and what to give the run.
struct RipForm {
    std::string name;
    fs::path folder;      // copied whole (a rip set's folder), or nothing but `image`
    fs::path image;       // the file that holds the data track, from its first byte
    std::string entry;    // what the run is given, in the copy of the folder
    uint32_t frame_size;
    DataMode mode;
    uint32_t sector;      // of the frame to damage (inside EVEGRAPH.BIN)
    int64_t lies = 0;     // the disc address of the track's sector 0
    bool chd = false;     // the run is given chdman's CHD of the damaged sheet
};

// The sector of the ISO image where EVEGRAPH.BIN begins.
uint32_t event_archive_sector(const fs::path& iso) {
    const std::vector<uint8_t> bytes = read_file(iso.string());
    const SectorSource read = [&](uint64_t sector, uint8_t* dest) {
        if ((sector + 1) * 2048 > bytes.size()) return false;
        std::copy_n(bytes.begin() + static_cast<long>(sector * 2048), 2048, dest);
        return true;
    };
    const Outcome<IsoFile, IsoLookup> file = find_root_file(read, "EVEGRAPH.BIN", 0);
    EXPECT_TRUE(file.ok());
    return file ? static_cast<uint32_t>(file->extents.at(0).first_sector) : 0;
}

// The run's pictures and lines: the folder's, or the read error inside EVEGRAPH.BIN.
void expect_run(const std::string& argument, const std::string& reason, const std::string& notice) {
    static const fs::path reference = sample_pictures(KADRIX_BIN);
    TempFolder output;
    const RunResult run = run_program(KADRIX_BIN, {argument}, output.path.string());
    if (reason.empty()) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, notice.empty() ? "" : "kadrix: " + notice + "\n");
        EXPECT_TRUE(run.output == ALL_LINES) << "the message table's very bytes";
        EXPECT_EQ(first_difference(output.path, reference), "");
        return;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "kadrix: " + reason + "\n");
    const std::string message = "file read error.[" + argument + "/EVEGRAPH.BIN]\n";
    ASSERT_GE(run.output.size(), message.size());
    const std::string lines = run.output.substr(0, run.output.size() - message.size());
    EXPECT_EQ(run.output.substr(lines.size()), message);
    EXPECT_EQ(lines, ALL_LINES.substr(0, lines.size()));
    for (const auto& entry : fs::directory_iterator(output.path))
        EXPECT_EQ(read_file(entry.path().string()), read_file((reference / entry.path().filename()).string()));
}

// Every case of RUN_CASES on a copy of the rip `form`.
void run_cases(const RipForm& form) {
    for (const RunCase& c : RUN_CASES) {
        SCOPED_TRACE(form.name + ": " + c.what);
        TempFolder scratch;
        const fs::path copy = scratch.path / "rip";
        fs::create_directories(copy);
        if (!form.folder.empty())
            fs::copy(form.folder, copy, fs::copy_options::recursive);
        else
            fs::copy_file(form.image, copy / form.image.filename());
        const fs::path image = copy / form.image.filename();
        std::vector<uint8_t> bytes = read_file(image.string());
        const auto frame_at = [&](uint32_t sector) { return bytes.data() + size_t{sector} * form.frame_size; };
        const Frame next = [&] {
            Frame frame;
            std::memcpy(frame.data(), frame_at(form.sector + 1), RAW_FRAME);
            return frame;
        }();
        const bool mode1 = form.mode == DataMode::mode1;
        (mode1 ? c.mode1 : c.mode2)(frame_at(form.sector), next.data());
        if (c.noticed) (mode1 ? c.mode1 : c.mode2)(frame_at(form.sector + 3), nullptr);
        write_bytes(image.string(), bytes);

        std::string argument = (copy / form.entry).string(), named = image.string();
        uint64_t frame_in_file = form.sector;
#ifdef KADRIX_HAVE_CHD
        if (form.chd) {
            create_chd(argument, (scratch.path / "game.chd").string());
            fs::remove_all(copy);
            argument = named = (scratch.path / "game.chd").string();
        }
#endif
        const FrameFault fault = mode1 ? c.fault1 : c.fault2;
        std::string reason;
        if (fault == FrameFault::misplaced)
            reason = misplaced_frame_text(named, frame_in_file, form.sector, next.data(), form.lies + form.sector);
        else if (fault != FrameFault::none)
            reason = frame_fault_text(named, frame_in_file, form.sector, fault);
        expect_run(argument, reason, c.noticed ? without_edc_notice(named, frame_in_file, form.sector) : "");
    }
}

std::vector<RipForm> sheet_forms() {
    const SampleRips rips = sample_rips();
    const uint32_t sector = event_archive_sector(sample_iso()) + 40;
    const fs::path raw = rips.folder / "raw";
    return {
        {"cue/bin MODE1", rips.folder / "cue-multi-mode1", "Game (Japan) (Track 1).bin", "Game (Japan).cue", 2352,
         DataMode::mode1, sector},
        {"cue/bin MODE2", rips.folder / "cue-multi-mode2", "Game (Japan) (Track 1).bin", "Game (Japan).cue", 2352,
         DataMode::mode2, sector},
        {"lone track of 2448-byte frames", {}, raw / "Game (2448).mdf", "Game (2448).mdf", 2448, DataMode::mode1, sector},
    };
}

TEST(FrameCheckRuns, CueSheetsAndLoneTracks) {
    for (const RipForm& form : sheet_forms()) run_cases(form);
}

// The data session of a CD-Extra disc in a sheet without its sessions: the
// track's place is known from its frames alone.
TEST(FrameCheckRuns, ACdExtraDataSessionWhereTheSheetDoesNotSayItLies) {
    const std::vector<RipSet> sets = sample_cd_extra();
    const fs::path folder = fs::path(sets.at(1).entry).parent_path();
    // EVEGRAPH.BIN's first sector, found among the track's frames.
    const std::vector<uint8_t> bin = read_file((folder / "Game (Track 2).bin").string());
    const std::vector<uint8_t> first = read_file((sample_disc() / "EVEGRAPH.BIN").string());
    uint32_t sector = 0;
    while ((sector + 1) * size_t{RAW_FRAME} <= bin.size() &&
           std::memcmp(bin.data() + size_t{sector} * RAW_FRAME + 24, first.data(), 2048) != 0)
        ++sector;
    ASSERT_LT((sector + 1) * size_t{RAW_FRAME}, bin.size());
    run_cases({"CD-Extra without sessions", folder, "Game (Track 2).bin", "Game (no sessions).cue", 2352, DataMode::mode2,
               sector + 40, second_session_start(4500)});
}

#ifdef KADRIX_HAVE_CHD
// chdman keeps a frame as it was given unless its sync and parity check
// (then it rebuilds them): the CHD carries the damage as the .bin did.
TEST(FrameCheckRuns, ChdImagesMadeByChdmanFromTheDamagedSheets) {
    REQUIRE_TOOL("chdman");
    for (RipForm form : sheet_forms()) {
        if (form.frame_size != 2352) continue;
        form.chd = true;
        form.name = "chdman's CHD of the " + form.name;
        run_cases(form);
    }
}
#endif

TEST(FrameCheckRuns, NeroImages) {
    const std::vector<RipSet> sets = sample_nero_sets();
    const uint32_t sector = event_archive_sector(sample_iso()) + 40;
    const auto image = [&](const std::string& name) {
        for (const RipSet& set : sets)
            if (set.name == name) return fs::path(set.entry);
        ADD_FAILURE() << "no Nero set " << name;
        return fs::path();
    };
    run_cases({"Nero MODE1", {}, image("nero-v2-dao-2352"), "nero-v2-dao-2352.nrg", 2352, DataMode::mode1, sector});
    run_cases({"Nero MODE2", {}, image("nero-v1-tao-2352-mode2"), "nero-v1-tao-2352-mode2.nrg", 2352, DataMode::mode2,
               sector});
}

}  // namespace
