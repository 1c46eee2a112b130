// Runs of build/kadrix on the rips of a sample disc that dumping tools and
// emulators keep: cue sheets with one file per track or one for all, CloneCD,
// Alcohol, lone raw images, CHD images and loop devices. Each must give the
// very files of the disc as a folder; and each kind of damage its one line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crafted_sheets.h"
#include "disc/iso9660/iso9660.h"
#include "disc/rip/rip.h"
#include "disc/track/data_track.h"
#include "raw_image.h"
#include "rip_sets.h"
#include "sample_disc.h"
#include "support/files.h"
#include "support/bmp_reader.h"
#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/short_of_memory.h"
#include "support/shared_fixture.h"
#include "support/temp_folder.h"
#ifdef KADRIX_HAVE_CHD
#include "cd_set.h"
#include "chd_edit.h"
#include "disc/chd/chd_format.h"
#include "disc/chd/chd_map.h"
#endif

namespace fs = std::filesystem;

namespace {

const std::string ALL_LINES = whole_run_lines();


class RipRuns : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete rips;
        rips = nullptr;
    }
    // The tool first, then the fixtures: a builder that throws fails the test.
    void SetUp() override {
        REQUIRE_TOOL("xorriso");  // the sample ISO
        if (rips != nullptr) return;
        rips = new SampleRips(sample_rips());
        reference = sample_pictures(KADRIX_BIN);
    }

    static std::string rip(const std::string& relative) { return (rips->folder / relative).string(); }

    // A run on `argument` that must give exactly the files and lines of the
    // folder; `options` stand before it ("-j", "1"). `folder_output` is the
    // output of a run on the folder of the disc the image holds.
    static void expect_same_as_folder(const std::string& argument, std::vector<std::string> options = {},
                                      const fs::path& folder_output = reference) {
        SCOPED_TRACE(argument);
        TempFolder output;
        options.push_back(argument);
        const RunResult run = run_program(KADRIX_BIN, options, output.path.string());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, ALL_LINES);
        EXPECT_EQ(first_difference(output.path, folder_output), "");
    }

    // A run that stops inside EVEGRAPH.BIN: the one line names `archive_path`,
    // and every picture written before it is the folder's; standard error
    // gives `reason` when one is given; `folder_output` as above.
    static void expect_read_error_with_complete_pictures(const std::string& argument, const std::string& archive_path,
                                                         const std::string& reason = "",
                                                         const fs::path& folder_output = reference) {
        TempFolder output;
        const RunResult run = run_program(KADRIX_BIN, {argument}, output.path.string());
        EXPECT_EQ(run.status, 1);
        if (!reason.empty()) {
            EXPECT_EQ(run.errors, "kadrix: " + reason + "\n");
        }
        const std::string message = "file read error.[" + archive_path + "]\n";
        ASSERT_GE(run.output.size(), message.size());
        const std::string lines = run.output.substr(0, run.output.size() - message.size());
        EXPECT_EQ(run.output.substr(lines.size()), message);
        EXPECT_EQ(lines, ALL_LINES.substr(0, lines.size())) << "count-down lines of the event pass only";
        const size_t shown = lines.size() / 10;
        ASSERT_GT(shown, 1u);
        ASSERT_EQ(count_files(output.path), shown - 1) << "the pictures before the failing one, and no more";
        for (const auto& entry : fs::directory_iterator(output.path))
            EXPECT_EQ(read_file(entry.path().string()), read_file((folder_output / entry.path().filename()).string()));
    }

    static SampleRips* rips;     // shared: only read
    static fs::path reference;   // the output of a run on the disc as a folder
    TempFolder work;  // the test's own files
};

SampleRips* RipRuns::rips = nullptr;
fs::path RipRuns::reference;

// The sector of the ISO image where EVEGRAPH.BIN begins.
uint32_t event_archive_sector(const std::string& iso) {
    const std::vector<uint8_t> bytes = read_file(iso);
    const SectorSource read = [&](uint64_t sector, uint8_t* dest) {
        if ((sector + 1) * 2048 > bytes.size()) return false;
        std::copy_n(bytes.begin() + static_cast<long>(sector * 2048), 2048, dest);
        return true;
    };
    const Outcome<IsoFile, IsoLookup> file = find_root_file(read, "EVEGRAPH.BIN", 0);
    EXPECT_TRUE(file.ok());
    return file ? static_cast<uint32_t>(file->extents.at(0).first_sector) : 0;
}

// The rip sets in groups by the start of their names, each group a test, so
// that they run side by side.
struct RipGroup {
    const char* name;
    std::vector<std::string> starts;
};
const std::vector<RipGroup> RIP_GROUPS = {
    {"CueSheets", {"cue-"}}, {"CloneCdAndAlcohol", {"clonecd", "alcohol-"}}, {"LoneImages", {"raw-"}}};

bool in_group(const RipSet& set, const RipGroup& group) {
    return std::any_of(group.starts.begin(), group.starts.end(),
                       [&](const std::string& start) { return set.name.starts_with(start); });
}

TEST_F(RipRuns, EveryRipIsInAGroup) {
    for (const RipSet& set : rips->sets)
        EXPECT_TRUE(std::any_of(RIP_GROUPS.begin(), RIP_GROUPS.end(), [&](const auto& group) { return in_group(set, group); }))
            << set.name;
}

class EveryRip : public RipRuns, public ::testing::WithParamInterface<size_t> {};

// With --verify too: every frame of a good rip's data passes the check.
TEST_P(EveryRip, GivesTheFilesOfTheFolder) {
    size_t runs = 0;
    for (const RipSet& set : rips->sets) {
        if (!in_group(set, RIP_GROUPS[GetParam()])) continue;
        expect_same_as_folder(set.entry);
        expect_same_as_folder(set.entry, {"--verify"});
        ++runs;
    }
    EXPECT_GT(runs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Groups, EveryRip, ::testing::Range<size_t>(0, RIP_GROUPS.size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(RIP_GROUPS[info.param].name); });

TEST_F(RipRuns, CdrdaoSheetsGiveTheFilesOfTheFolderOneJobOrMany) {
    for (const RipSet& set : rips->toc_sets) {
        expect_same_as_folder(set.entry, {"-j", "1"});
        expect_same_as_folder(set.entry);
        expect_same_as_folder(set.entry, {"--verify"});
    }
}

// The disc of two sessions (rip_sets.h): the second replaces EVEGRAPH.BIN, so
// a run that read the first session would write other pictures.
TEST_F(RipRuns, TheLastSessionOfATwoSessionDiscOneJobOrMany) {
    REQUIRE_TOOL("genisoimage");  // the sessions' images
    const std::vector<RipSet> sets = sample_two_sessions();
    for (const RipSet& set : sets) {
        expect_same_as_folder(set.entry, {"-j", "1"});
        expect_same_as_folder(set.entry);
        expect_same_as_folder(set.entry, {"--verify"});
    }
}

#ifdef KADRIX_HAVE_CHD
// chdman's CHD of the rip `cue` with `options`, made once a run as the
// fixture `name` and only to be read: the tests that read the same image share it.
std::string shared_chd(const std::string& name, const std::string& cue, const std::vector<std::string>& options = {}) {
    const fs::path folder =
        shared_fixture("chd-" + name, [&](const fs::path& made) { create_chd(cue, (made / "game.chd").string(), options); });
    return (folder / "game.chd").string();
}
#endif

// A CD-Extra disc: the data session's addresses count from the disc's start,
// past the audio session. With REM SESSION the sheet says where it stands;
// without, and in chdman's CHD (which keeps no sessions), the volume's own
// addresses tell.
TEST_F(RipRuns, TheDataSessionOfACdExtraDiscWithOrWithoutItsSessions) {
    REQUIRE_TOOL("genisoimage");  // the sessions' images
    const std::vector<RipSet> sets = sample_cd_extra();
    for (const RipSet& set : sets) {
        expect_same_as_folder(set.entry, {"-j", "1"});
        expect_same_as_folder(set.entry);
    }
#ifdef KADRIX_HAVE_CHD
    REQUIRE_TOOL("chdman");
    expect_same_as_folder(shared_chd("cd-extra", sets.at(0).entry));
#endif
}

// Sheets that say another layout than their frames have, and raw tracks that
// begin with their pregap: the bytes win, and each gives the folder's files.
TEST_F(RipRuns, SheetsWhoseModeLiesAndTracksAfterTheirPregapAreReadAsTheirFramesShow) {
    const fs::path mode1 = rip("cue-multi-mode1/Game (Japan) (Track 1).bin");
    const fs::path mode2 = rip("cue-multi-mode2/Game (Japan) (Track 1).bin");
    TempFolder scratch;
    // A raw MODE1 track with the 150 frames of its pregap before it, as a dump
    // that starts at the disc's first frame holds it (no reader looks at
    // those frames' headers).
    const fs::path with_pregap = scratch.path / "pregap.bin";
    {
        std::ofstream out(with_pregap, std::ios::binary);
        const std::vector<uint8_t> zeros(2048, 0);
        std::vector<uint8_t> frame(2352);
        for (uint32_t f = 0; f < 150; ++f) {
            frame_data_sector(zeros.data(), f, RawMode::mode1, frame.data());
            out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        }
        std::ifstream track(mode1, std::ios::binary);
        out << track.rdbuf();
    }
    const struct {
        const char* what;
        fs::path file;
        const char* mode;  // in the sheet; none: the file is given alone
    } cases[] = {
        {"MODE2/2352 over MODE1 frames", mode1, "MODE2/2352"},
        {"MODE1/2352 over MODE2 frames", mode2, "MODE1/2352"},
        {"MODE1/2048 over raw MODE1 frames", mode1, "MODE1/2048"},
        {"MODE2/2336 over raw MODE2 frames", mode2, "MODE2/2336"},
        {"a raw track after its pregap, alone", with_pregap, nullptr},
        {"a raw track after its pregap, its sheet saying INDEX 01 00:00:00", with_pregap, "MODE1/2352"},
        {"MODE1/2048 over a raw track after its pregap", with_pregap, "MODE1/2048"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode == nullptr) {
            expect_same_as_folder(c.file.string());
            continue;
        }
        const fs::path cue = scratch.path / "lie.cue";
        write_text(cue.string(), "FILE \"" + c.file.string() + "\" BINARY\n  TRACK 01 " + c.mode + "\n    INDEX 01 00:00:00\n");
        expect_same_as_folder(cue.string());
    }

    // mdf2iso --cue writes the user bytes of an Alcohol image under a sheet that says MODE1/2352.
    REQUIRE_TOOL("mdf2iso");
    const std::string mdf2iso = find_tool("mdf2iso");
    fs::create_symlink(rip("alcohol-2352/Game.mdf"), scratch.path / "Game.mdf");
    const RunResult made = run_program(mdf2iso, {"--cue", "Game.mdf", "game.bin"}, scratch.path.string());
    ASSERT_EQ(made.status, 0) << made.errors;
    ASSERT_NE(read_file((scratch.path / "game.cue").string()).size(), 0u);
    EXPECT_EQ(fs::file_size(scratch.path / "game.bin") % 2048, 0u);
    expect_same_as_folder((scratch.path / "game.cue").string());
}

TEST_F(RipRuns, DataFilesGivenAloneGiveTheFilesOfTheFolder) {
    for (const char* file : {"cue-multi-mode1/Game (Japan) (Track 1).bin", "cue-multi-mode2/Game (Japan) (Track 1).bin",
                             "cue-single/disc image.bin", "clonecd/Game.img", "alcohol-2352/Game.mdf",
                             "alcohol-2448/Game.mdf"})
        expect_same_as_folder(rip(file));
}

#ifdef KADRIX_HAVE_UNICODE_FORMS
// A rip copied where names are kept decomposed (Unicode form D, as macOS and
// the zips made there keep them) beside a sheet that names it composed (form
// C), through a folder whose name is decomposed too.
TEST_F(RipRuns, RipUnderDecomposedNamesGivesTheFilesOfTheFolder) {
    const std::string sub_nfc = "\xE3\x82\xB5\xE3\x83\x96", sub_nfd = "\xE3\x82\xB5\xE3\x83\x95\xE3\x82\x99";  // サブ
    const std::string game_nfc = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";  // ゲーム
    const std::string game_nfd = "\xE3\x82\xB1\xE3\x82\x99\xE3\x83\xBC\xE3\x83\xA0";
    fs::create_directory(work / sub_nfd);
    fs::copy_file(rip("cue-single/disc image.bin"), work / (sub_nfd + "/" + game_nfd + " (Japan).bin"));
    const std::vector<uint8_t> given = read_file(rip("cue-single/Game (Japan).cue"));
    std::string sheet(given.begin(), given.end());
    const std::string named = "\"disc image.bin\"";
    ASSERT_NE(sheet.find(named), std::string::npos);
    sheet.replace(sheet.find(named), named.size(), "\"" + sub_nfc + "\\" + game_nfc + " (Japan).bin\"");
    write_text(work / (game_nfc + " (Japan).cue"), sheet);
    expect_same_as_folder(work / (game_nfc + " (Japan).cue"));
}
#endif

TEST_F(RipRuns, DamagedRipsGiveTheOpenError) {
    struct Case {
        const char* name;
        const char* set;     // copied into a scratch folder first
        const char* entry;   // what the run is given, in that folder
        std::function<void(const fs::path& folder)> damage;
        const char* quoted;  // in the open error, relative to the folder
    };
    const std::vector<Case> cases = {
        {"missing track file", "cue-multi-mode1", "Game (Japan).cue",
         [](const fs::path& folder) { fs::remove(folder / "Game (Japan) (Track 1).bin"); }, "Game (Japan) (Track 1).bin"},
        {"sheet with no data track", "cue-multi-mode1", "Game (Japan).cue",
         [](const fs::path& folder) {
             write_text((folder / "Game (Japan).cue").string(),
                        "FILE \"Game (Japan) (Track 2).bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
         },
         "Game (Japan).cue/EVEGRAPH.BIN"},
        {"track file that is a folder", "cue-multi-mode2", "Game (Japan).cue",
         [](const fs::path& folder) {
             fs::remove(folder / "Game (Japan) (Track 1).bin");
             fs::create_directory(folder / "Game (Japan) (Track 1).bin");
         },
         "Game (Japan) (Track 1).bin"},
        {"CloneCD set without its image", "clonecd", "Game.ccd", [](const fs::path& folder) { fs::remove(folder / "Game.img"); },
         "Game.img"},
        {".toc without its data file", "toc-raw-mode2", "Game.toc", [](const fs::path& folder) { fs::remove(folder / "Game.bin"); },
         "Game.bin"},
        {"damaged .toc", "toc-cooked", "Game.toc",
         [](const fs::path& folder) { write_text((folder / "Game.toc").string(), "TRACK MODE1\nDATAFILE \"Game.bin\" 00:60:00\n"); },
         "Game.toc/EVEGRAPH.BIN"},
        {"damaged Alcohol descriptor", "alcohol-2352", "Game.mds",
         [](const fs::path& folder) {
             std::fstream mds((folder / "Game.mds").string(), std::ios::in | std::ios::out | std::ios::binary);
             mds.seekp(0x50);
             mds.write("\xFF\xFF\xFF\x7F", 4);  // the session block far outside the descriptor
         },
         "Game.mds/EVEGRAPH.BIN"},
        {"raw image of no known layout", "raw", "Game (MODE1).bin",
         [](const fs::path& folder) { write_text((folder / "Game (MODE1).bin").string(), std::string(100000, 'x')); },
         "Game (MODE1).bin/EVEGRAPH.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder scratch, output;
        const fs::path folder = scratch.path / c.set;
        fs::copy(rip(c.set), folder);
        c.damage(folder);
        const RunResult run = run_program(KADRIX_BIN, {(folder / c.entry).string()}, output.path.string());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "file open error.[" + (folder / c.quoted).string() + "]\n");
        EXPECT_EQ(count_files(output.path), 0u);
    }
}

TEST_F(RipRuns, DataTrackCutShortInsideTheEventArchiveIsAReadError) {
    // Keep the first 40 sectors of EVEGRAPH.BIN: members 0 to 2 and part of 3.
    const uint32_t start = event_archive_sector(sample_iso());
    TempFolder scratch;
    const fs::path folder = scratch.path / "cue-multi-mode1";
    fs::copy(rip("cue-multi-mode1"), folder);
    fs::resize_file(folder / "Game (Japan) (Track 1).bin", (start + 40) * uint64_t{2352});
    const std::string cue = (folder / "Game (Japan).cue").string();
    expect_read_error_with_complete_pictures(cue, cue + "/EVEGRAPH.BIN");
}

// Sheets and descriptors crafted to cost their parser the most that their size
// allows (crafted_sheets.h): each gives the folder's files, or is refused as
// more than a CD holds, naming the descriptor.
TEST_F(RipRuns, CraftedSheetsGiveTheFilesOrTheirRefusal) {
    const std::vector<CraftedSet> sets =
        write_crafted_sets(rip("alcohol-2352/Game.mds"), rip("raw/Game (MODE1).bin"), work.path.string());
    for (const CraftedSet& set : sets) {
        if (set.readable) {
            expect_same_as_folder(set.entry);
            continue;
        }
        SCOPED_TRACE(set.name);
        TempFolder output;
        const RunResult run = run_program(KADRIX_BIN, {set.entry}, output.path.string());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "file open error.[" + set.entry + "/EVEGRAPH.BIN]\n");
        EXPECT_NE(run.errors.find("more sessions or tracks than a CD holds"), std::string::npos) << run.errors;
    }
}

// ASCII text as UTF-16 LE with its byte order mark, as Notepad saves "Unicode".
std::string utf16_le(const std::string& text) {
    std::string bytes = "\xFF\xFE";
    for (const char c : text) bytes += std::string{c, '\0'};
    return bytes;
}

// A copy of the sample ISO whose root names SD.BIN otherwise: a disc that
// holds the first archives of a run but not the last.
void write_iso_without_sprites(const fs::path& path) {
    std::vector<uint8_t> bytes = read_file(sample_iso());
    const std::string name = "SD.BIN";
    for (size_t at = 0; at + name.size() <= bytes.size() && at < 64 * 2048; ++at)
        if (std::equal(name.begin(), name.end(), bytes.begin() + static_cast<long>(at))) bytes[at + 5] = 'X';
    write_bytes(path.string(), bytes);
}

// Playlists of every shape that front ends and editors write, beside the rips
// they name: the first entry that holds the archives gives the folder's files
// with nothing on standard error; when none does, the open error names the
// playlist and standard error says why each entry failed.
TEST_F(RipRuns, PlaylistsOpenTheirFirstEntryThatHoldsTheArchives) {
    const fs::path folder = work.path / "playlists";
    fs::create_directories(folder);
    fs::copy(rip("cue-multi-mode1"), folder / "Game (Disc 1)");
    fs::copy(rip("clonecd"), folder / "clonecd");
    write_iso_without_sprites(folder / "no sprites.iso");
    write_text((folder / "notes.cue").string(), "not a cue sheet\n");
    write_text((folder / "other.m3u").string(), "clonecd/Game.ccd\n");
    const std::string shown = (folder / "game.m3u").string();
    const auto line = [&](int number, const std::string& text) {
        return "kadrix: " + shown + " line " + std::to_string(number) + ": " + text + "\n";
    };
    const auto looked_for = [&](const std::string& name) { return " (looked for " + (folder / name).string() + ")"; };
    std::string many;
    std::string many_errors;
    for (int disc = 1; disc <= 17; ++disc) {
        const std::string name = "Disc " + std::to_string(disc) + ".cue";
        many += name + "\n";
        if (disc <= 16) many_errors += line(disc, name + " is missing" + looked_for(name));
    }
    many_errors += line(17, "not tried, nor any entry after it (at most 16 entries are tried)");
    struct Case {
        const char* name;
        std::string playlist;
        std::string errors;  // empty: the run gives the folder's files
    };
    const std::vector<Case> cases = {
        {"plain LF", "Game (Disc 1)/Game (Japan).cue\n", ""},
        {"CR LF, #EXTM3U, comments and blank lines", "#EXTM3U\r\n\r\n# disc one\r\n  clonecd/Game.ccd  \r\n", ""},
        {"UTF-8 byte order mark, '\\' separators, no end of line", "\xEF\xBB\xBF" "clonecd\\Game.ccd", ""},
        {"UTF-16 LE", utf16_le("#EXTM3U\r\nGame (Disc 1)\\Game (Japan).cue\r\n"), ""},
        {"CR alone, a name of another case", "#EXTINF:0,Game\rclonecd/GAME.CCD\r", ""},
        {"first entry missing", "Game (Disc 0).cue\nclonecd/Game.ccd\n", ""},
        {"a label after '|', as RetroArch writes it", "clonecd/Game.ccd|Disc 1\n", ""},
        {"first entry without the archives", "no sprites.iso\nGame (Disc 1)/Game (Japan).cue\n", ""},
        {"a Windows path from another machine, its folder beside the playlist",
         "D:\\Games\\Game (Disc 1)\\Game (Japan).cue\n", ""},
        {"a POSIX path from another machine", "/kadrix-no-such-folder/Games/clonecd/Game.ccd\n", ""},
        {"every entry missing", "Game (Disc 1).cue\n#EXTINF:0,Disc 2\nGame (Disc 2).chd\n",
         line(1, "Game (Disc 1).cue is missing" + looked_for("Game (Disc 1).cue")) +
             line(3, "Game (Disc 2).chd is missing" + looked_for("Game (Disc 2).chd"))},
        {"a disc without SD.BIN, and one that cannot be read", "no sprites.iso\nnotes.cue\n",
         line(1, "no sprites.iso: SD.BIN is not in the root of " + (folder / "no sprites.iso").string()) +
             line(2, "notes.cue: " + (folder / "notes.cue").string() + ": no data track: no line of it is a TRACK")},
        {"an entry that is a folder", "clonecd\n", line(1, "clonecd is not a regular file" + looked_for("clonecd"))},
        {"a NUL byte in a name", std::string("clone\0cd/Game.ccd\n", 18),
         line(1, "the name holds a NUL byte, which no file name does")},
        {"empty", "#EXTM3U\r\n\r\n", "kadrix: " + shown + " names no disc: each line is empty or a comment\n"},
        {"itself and another playlist", "game.m3u\nother.m3u\n",
         line(1, "game.m3u is a playlist, and a playlist names discs, not playlists") +
             line(2, "other.m3u is a playlist, and a playlist names discs, not playlists")},
        {"more entries than are tried", many, many_errors},
        {"larger than any sheet", std::string(SHEET_SIZE_CAP + 1, '#'),
         "kadrix: " + shown + ": too large for a sheet or descriptor\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(shown, c.playlist);
        if (c.errors.empty()) {
            TempFolder output;
            const RunResult run = run_program(KADRIX_BIN, {shown}, output.path.string());
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.output, ALL_LINES);
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(first_difference(output.path, reference), "");
            continue;
        }
        TempFolder output;
        const RunResult run = run_program(KADRIX_BIN, {shown}, output.path.string());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "file open error.[" + shown + "/EVEGRAPH.BIN]\n");
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(count_files(output.path), 0u);
    }
}

// The tracks of a sheet that lie in one file read through one stream: a .toc
// of a part a frame, in turn from two names of the image, reads under a limit
// of open files far below its count of parts. (One job: the picture files
// that several jobs keep open at once would count against the limit too.)
TEST_F(RipRuns, SheetOfManyPartsOpensEachFileOnce) {
    const std::vector<CraftedSet> sets =
        write_crafted_sets(rip("alcohol-2352/Game.mds"), rip("raw/Game (MODE1).bin"), work.path.string());
    const auto set = std::find_if(sets.begin(), sets.end(), [](const CraftedSet& s) { return s.name == "toc-frame-parts-two-names"; });
    ASSERT_NE(set, sets.end());
    TempFolder output;
    const RunResult run = run_program("/bin/sh", {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", KADRIX_BIN, "-j", "1", set->entry},
                                      output.path.string());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(run.output == ALL_LINES);
    EXPECT_EQ(first_difference(output.path, reference), "");
}

// Damage to one frame inside EVEGRAPH.BIN, 40 sectors on (in member 3).
struct FrameDamage {
    const char* what;
    const char* set;
    const char* bin;
    std::vector<uint32_t> bytes;  // of the frame, each XORed with a byte of its own
    bool correctable;
};
const std::vector<FrameDamage> FRAME_DAMAGE = {
    {"two user bytes in two P columns, MODE1", "cue-multi-mode1", "Game (Japan) (Track 1).bin", {116, 117}, true},
    {"a subheader saying form 2 and a user byte, MODE2", "cue-multi-mode2", "Game (Japan) (Track 1).bin", {18, 900}, true},
    {"a run of user bytes, MODE1", "cue-multi-mode1", "Game (Japan) (Track 1).bin", {}, false},
    {"a run of user bytes, MODE2", "cue-multi-mode2", "Game (Japan) (Track 1).bin", {}, false},
};

// Copies the set into `scratch` with the damage done to the frame of
// EVEGRAPH.BIN's sector 40; returns the frame's sector.
// The sector whose frame damaged_copy damages: one inside the event archive.
uint32_t damaged_sector() { return event_archive_sector(sample_iso()) + 40; }

uint32_t damaged_copy(const FrameDamage& damage, const fs::path& source, const fs::path& scratch) {
    const uint32_t sector = damaged_sector();
    fs::copy(source, scratch / damage.set);
    const std::string bin = (scratch / damage.set / damage.bin).string();
    std::vector<uint8_t> bytes = read_file(bin);
    const size_t frame = size_t{sector} * 2352;
    if (damage.correctable)
        for (uint32_t at : damage.bytes) bytes.at(frame + at) ^= static_cast<uint8_t>(0x20 | at);
    else
        for (uint32_t at = 100; at < 1300; ++at) bytes.at(frame + at) ^= static_cast<uint8_t>(at | 1);
    write_bytes(bin, bytes);
    return sector;
}

TEST_F(RipRuns, DamagedFramesAreCorrectedFromTheirParityOrAReadErrorNamingThem) {
    for (const FrameDamage& damage : FRAME_DAMAGE) {
        SCOPED_TRACE(damage.what);
        TempFolder scratch;
        const uint32_t sector = damaged_copy(damage, rip(damage.set), scratch.path);
        const std::string cue = (scratch.path / damage.set / "Game (Japan).cue").string();
        if (damage.correctable) {
            expect_same_as_folder(cue);
            continue;
        }
        expect_read_error_with_complete_pictures(
            cue, cue + "/EVEGRAPH.BIN", damaged_frame_text((scratch.path / damage.set / damage.bin).string(), sector, sector));
    }
}

// A --verify run that refuses `argument` before converting anything: status
// 1, the read error of the first archive, `reason` on standard error, and
// no picture written.
void expect_refused_by_verify(const std::string& argument, const std::string& reason, const char* jobs = "1") {
    SCOPED_TRACE(std::string(argument) + " -j " + jobs);
    TempFolder output;
    const RunResult run = run_program(KADRIX_BIN, {"--verify", "-j", jobs, argument}, output.path.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "kadrix: " + reason + "\n");
    EXPECT_EQ(run.output, "file read error.[" + argument + "/EVEGRAPH.BIN]\n");
    EXPECT_EQ(count_files(output.path), 0u) << "nothing converted";
}

// The flat disc (sample_disc's flat cards) as an ISO image, and a run's
// pictures of its folder.
struct FlatRaw {
    fs::path iso, folder_output;
};
FlatRaw flat_raw() {
    const fs::path disc = sample_disc(CardStyle::flat);
    const fs::path made = shared_fixture("raw-flat", [&](const fs::path& folder) {
        build_iso(disc, folder / "game.iso", false);
        fs::create_directory(folder / "pictures");
        const RunResult run = run_program(KADRIX_BIN, {disc.string()}, (folder / "pictures").string());
        if (run.status != 0) throw std::runtime_error("kadrix failed on the flat disc: " + run.errors);
    });
    return {made / "game.iso", made / "pictures"};
}

// A raw image whose frame at sector 5, in the system area that no picture
// needs, is damaged beyond its parity: converted as ever, by its cue sheet or
// given alone; --verify checks every data frame and refuses it, naming the
// frame. Its good image under --verify converts as before.
TEST_F(RipRuns, RawImageWithADamagedFrameNoPictureNeedsIsConvertedAndRefusedByVerify) {
    const FlatRaw flat = flat_raw();
    write_raw_image(flat.iso, work / "game.bin", work / "game.cue", RawMode::mode1);
    const std::string cue = work / "game.cue", bin = work / "game.bin";
    for (const std::string& image : {cue, bin}) expect_same_as_folder(image, {"--verify", "-j", "8"}, flat.folder_output);

    std::vector<uint8_t> frames = read_file(bin);
    constexpr size_t DAMAGED = 5;
    for (size_t at = 16; at < 16 + 600; ++at) frames[DAMAGED * 2352 + at] ^= 0x5A;  // more than P and Q can mend
    write_bytes(bin, frames);
    const std::string reason = damaged_frame_text(bin, DAMAGED, DAMAGED);
    for (const std::string& image : {cue, bin}) {
        for (const char* jobs : {"1", "8"}) expect_same_as_folder(image, {"-j", jobs}, flat.folder_output);
        for (const char* jobs : {"1", "8"}) expect_refused_by_verify(image, reason, jobs);
    }
}

#ifdef KADRIX_HAVE_CHD

// chdman keeps a frame whose parity fails as it was dumped: the CHD reader
// checks it as the cue sheet's reader does.
TEST_F(RipRuns, ChdOfARipWithADamagedFrameCorrectsItOrGivesTheReadError) {
    REQUIRE_TOOL("chdman");
    for (const size_t which : {size_t{0}, size_t{2}}) {
        const FrameDamage& damage = FRAME_DAMAGE[which];
        SCOPED_TRACE(damage.what);
        const uint32_t sector = damaged_sector();
        // chdman's CHD of the damaged rip, made once a run: only the CHD is kept.
        const fs::path made = shared_fixture("chd-damaged-frame-" + std::to_string(which), [&](const fs::path& folder) {
            damaged_copy(damage, rip(damage.set), folder);
            create_chd((folder / damage.set / "Game (Japan).cue").string(), (folder / "game.chd").string());
            fs::remove_all(folder / damage.set);
        });
        const std::string chd = (made / "game.chd").string();
        if (damage.correctable) {
            expect_same_as_folder(chd);
            continue;
        }
        expect_read_error_with_complete_pictures(chd, chd + "/EVEGRAPH.BIN", damaged_frame_text(chd, sector, sector));
    }
}

constexpr size_t MAP_OFFSET_FIELD = 40;  // of the CHD header: where the hunk map lies


// chdman's defaults on a MODE2 disc: the form 1 frames stripped of their sync
// and parity, which the reader rebuilds with the header taken as zero. Each
// run with `jobs` must give the folder's files.
void expect_mode2_chd_same_as_folder(const std::string& cue, std::initializer_list<const char*> jobs_list,
                                     const std::string& reference) {
    const std::string chd = shared_chd("multi-mode2", cue);
    for (const char* jobs : jobs_list) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        TempFolder output;
        const RunResult run = run_program(KADRIX_BIN, {"-j", jobs, chd}, output.path.string());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, ALL_LINES);
        EXPECT_EQ(first_difference(output.path, reference), "");
    }
}

TEST_F(RipRuns, ChdOfAMode2DiscGivesTheFilesOfTheFolderWithOneAndTwoJobs) {
    REQUIRE_TOOL("chdman");
    expect_mode2_chd_same_as_folder(rip("cue-multi-mode2/Game (Japan).cue"), {"1", "2"},
                                    reference.string());
}

TEST_F(RipRuns, ChdOfAMode2DiscGivesTheFilesOfTheFolderWithManyJobs) {
    REQUIRE_TOOL("chdman");
    expect_mode2_chd_same_as_folder(rip("cue-multi-mode2/Game (Japan).cue"), {"8", "64"},
                                    reference.string());
}

TEST_F(RipRuns, ChdWithTheLargestHunksGivesTheFilesOfTheFolder) {
    REQUIRE_TOOL("chdman");
    const std::string large = shared_chd("multi-mode1-largest-hunks", rip("cue-multi-mode1/Game (Japan).cue"),
                                         {"-hs", std::to_string(428 * 2448), "-c", "cdzl,cdfl"});
    expect_same_as_folder(large);
}

#ifdef KADRIX_HAVE_ZSTD
// chdman's cdzl CHD of the rip `cue` with `options` (which name the codecs
// cdzl,cdfl), its cdzl hunks recompressed as cdzs, as chdman newer than this
// machine's writes them: made once a run as the fixture `name`.
std::string shared_cdzs_chd(const std::string& name, const std::string& cue, const std::vector<std::string>& options) {
    const fs::path folder = shared_fixture("chd-" + name, [&](const fs::path& made) {
        create_chd(cue, (made / "cdzl.chd").string(), options);
        write_bytes((made / "game.chd").string(), chd_recoded_as_cdzs(read_file((made / "cdzl.chd").string())));
        fs::remove(made / "cdzl.chd");
    });
    return (folder / "game.chd").string();
}

// cdzs CHDs (zstd for the sector data and for the subcode), with chdman's
// hunks and with the largest (whose sector data's length takes 3 bytes).
TEST_F(RipRuns, CdzsChdGivesTheFilesOfTheFolder) {
    REQUIRE_TOOL("chdman");
    const std::string cue = rip("cue-multi-mode1/Game (Japan).cue");
    const std::string chd = shared_cdzs_chd("multi-mode1-cdzs", cue, {"-c", "cdzl,cdfl"});
    expect_same_as_folder(chd, {"-j", "1"});
    expect_same_as_folder(chd);
    expect_same_as_folder(shared_cdzs_chd("multi-mode1-cdzs-largest-hunks", cue,
                                          {"-hs", std::to_string(428 * 2448), "-c", "cdzl,cdfl"}));
}
#endif

TEST_F(RipRuns, DamagedChdImagesGiveTheirOneLine) {
    REQUIRE_TOOL("chdman");
    const std::string single = shared_chd("single-cdzl", rip("cue-single/Game (Japan).cue"), {"-c", "cdzl"});
    // Cut inside the hunks (they lie between the metadata and the map): the
    // first third of them stays, the map follows them, the header points to it.
    const std::vector<uint8_t> whole = read_file(single);
    const uint64_t map_offset = big_endian(whole, MAP_OFFSET_FIELD, 8);
    std::vector<uint8_t> cut = whole;
    const uint64_t keep = map_offset / 3;
    cut.erase(cut.begin() + static_cast<long>(keep), cut.begin() + static_cast<long>(map_offset));
    put_big_endian(cut, MAP_OFFSET_FIELD, keep, 8);
    const std::string short_chd = work / "short.chd";
    write_bytes(short_chd, cut);
    expect_read_error_with_complete_pictures(short_chd, short_chd + "/EVEGRAPH.BIN");

    std::vector<uint8_t> damaged = whole;
    for (size_t i = 16; i < 48; ++i) damaged.at(map_offset + i) ^= 0x5A;  // the map's Huffman-coded types
    const std::string damaged_chd = work / "damaged.chd";
    write_bytes(damaged_chd, damaged);
    TempFolder output;
    const RunResult run = run_program(KADRIX_BIN, {damaged_chd}, output.path.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "file open error.[" + damaged_chd + "/EVEGRAPH.BIN]\n");
    EXPECT_EQ(count_files(output.path), 0u);
}

// chdman's CHDs of the one-file rip `cue` made against a parent, made once a
// run: parent.chd of the rip's frames after three others, so that each hunk
// of the disc starts inside one of its hunks, and child.chd of the rip made
// against it, which takes nearly every hunk from it.
fs::path chd_parent_and_child(const std::string& cue) {
    return shared_fixture("chd-parent-and-child", [&](const fs::path& folder) {
        const fs::path rip_folder = fs::path(cue).parent_path();
        const std::vector<uint8_t> bin = read_file((rip_folder / "disc image.bin").string());
        std::vector<uint8_t> shifted(bin.begin(), bin.begin() + 3 * RAW_FRAME);
        shifted.insert(shifted.end(), bin.begin(), bin.end());
        fs::create_directory(folder / "shifted");
        write_bytes((folder / "shifted" / "disc image.bin").string(), shifted);
        fs::copy_file(cue, folder / "shifted" / "Game (Japan).cue");
        create_chd((folder / "shifted" / "Game (Japan).cue").string(), (folder / "parent.chd").string());
        fs::remove_all(folder / "shifted");
        create_chd(cue, (folder / "child.chd").string(), {"-op", (folder / "parent.chd").string()});
    });
}

// A CHD made against a parent (chdman createcd -op) reads the parent's hunks
// from the .chd beside it that has the SHA-1 it records, whatever its name;
// without one, one line and the parent's SHA-1.
TEST_F(RipRuns, ChdMadeAgainstAParentReadsItFromBesideIt) {
    REQUIRE_TOOL("chdman");
    const std::string cue = rip("cue-single/Game (Japan).cue");
    const fs::path family = chd_parent_and_child(cue);
    const std::string parent = (family / "parent.chd").string();
    const std::string whole = shared_chd("single", cue);  // the disc itself, made whole
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> beside;  // a file, and its name beside the child
        bool found;
    };
    const std::vector<Case> cases = {
        {"the parent under another name", {{parent, "Sample Disc (Parent).CHD"}}, true},
        {"no parent", {}, false},
        {"a CHD of other data", {{whole, "Sample Disc (Parent).chd"}}, false},
    };
    const std::string no_parent = ": needs its parent CHD, whose SHA-1 is " + chd_own_sha1(read_file(parent)) +
                                  ", and none of the .chd files beside it has that SHA-1\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        for (const auto& [file, name] : c.beside) fs::copy_file(file, folder.path / name);
        const std::string child = folder / "Game (Japan).chd";
        fs::copy_file(family / "child.chd", child);
        if (c.found) {
            expect_same_as_folder(child, {"-j", "1"});
            expect_same_as_folder(child);
            continue;
        }
        TempFolder output;
        const RunResult run = run_program(KADRIX_BIN, {child}, output.path.string());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "file open error.[" + child + "/EVEGRAPH.BIN]\n");
        EXPECT_EQ(run.errors, "kadrix: " + child + no_parent);
        EXPECT_EQ(count_files(output.path), 0u);
    }
}

// What `chdman verify` says of `chd` (it ends with status 0 whatever it found).
std::string chdman_verify(const std::string& chd) {
    std::string text;
    FILE* const pipe = popen(("chdman verify -i '" + chd + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return "chdman could not be started";
    char buffer[512];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    pclose(pipe);
    return text;
}
const std::string CHDMAN_SHA1_MISMATCH = "Error: Raw SHA1 in header";

// The disc of flat test cards (the same archives, laid out alike, that
// compress to a small part of the realistic disc's) as chdman's CHD of its
// MODE1/2352 rip, with its ISO and the output of a run on its folder: made
// once a run.
struct FlatChd {
    fs::path iso, chd, folder_output;
};
FlatChd flat_chd() {
    const fs::path disc = sample_disc(CardStyle::flat);
    const fs::path made = shared_fixture("chd-flat", [&](const fs::path& folder) {
        build_iso(disc, folder / "game.iso", false);
        write_raw_image(folder / "game.iso", folder / "game.bin", folder / "game.cue", RawMode::mode1);
        create_chd(folder / "game.cue", folder / "game.chd");
        fs::create_directory(folder / "pictures");
        const RunResult run = run_program(KADRIX_BIN, {disc.string()}, (folder / "pictures").string());
        if (run.status != 0) throw std::runtime_error("kadrix failed on the flat disc: " + run.errors);
    });
    return {made / "game.iso", made / "game.chd", made / "pictures"};
}

// CHD images whose every hunk meets its CRC16 but whose data is not the
// disc's: chdman's check of the raw SHA-1 finds them, and so does a --verify
// run, before anything is converted. A run without it reads each hunk the
// pictures need checked against its CRC16 alone. On the flat disc, whose CHD
// holds as many hunks but is read and verified the quickest.
TEST_F(RipRuns, ChdWithAChangedHunkIsAReadErrorNamingWhatFailed) {
    REQUIRE_TOOL("chdman");
    const FlatChd flat = flat_chd();
    const std::string good = flat.chd.string();
    const std::vector<uint8_t> whole = read_file(good);
    const std::string good_verified = chdman_verify(good);
    ASSERT_NE(good_verified.find("Raw SHA1 verification successful"), std::string::npos) << good_verified;
    ASSERT_EQ(good_verified.find("Error"), std::string::npos) << good_verified;
    for (const char* jobs : {"1", "8"}) {
        expect_same_as_folder(good, {"-j", jobs}, flat.folder_output);
        expect_same_as_folder(good, {"--verify", "-j", jobs}, flat.folder_output);
    }

    // A hunk of the event archive stored as it is, a byte of its first frame's
    // pictures changed and the frame's EDC and parity made again, the CRC16
    // restored through the last frame's subcode, which no reader of the
    // frames looks at.
    const uint32_t frames_per_hunk = static_cast<uint32_t>(big_endian(whole, 56, 4) / CHD_FRAME_BYTES);
    const uint32_t changed_hunk = event_archive_sector(flat.iso.string()) / frames_per_hunk + 20;
    std::vector<uint8_t> data = chd_hunk_data(whole, changed_hunk);
    const uint16_t crc = chd_crc16(data);
    uint8_t user[2048];
    const uint32_t lba = changed_hunk * frames_per_hunk;
    std::copy_n(data.begin() + 16, sizeof user, user);
    user[1000] ^= 0x01;
    frame_data_sector(user, lba, RawMode::mode1, data.data());
    const std::vector<uint8_t> crc_broken = data;
    restore_crc16(data, crc);
    ASSERT_EQ(chd_crc16(data), crc);

    const std::string sha1_mismatch = ": its data does not match the SHA-1 its header records";
    {
        const std::string chd = work / "game.chd";
        write_bytes(chd, chd_with_stored_hunk(whole, changed_hunk, data, crc));
        const std::string verified = chdman_verify(chd);
        EXPECT_NE(verified.find(CHDMAN_SHA1_MISMATCH), std::string::npos) << verified;
        for (const char* jobs : {"1", "8"}) expect_refused_by_verify(chd, chd + sha1_mismatch, jobs);
    }

    // A hunk copied from the one before: the SHA-1 finds it too, but its
    // frames' headers give the addresses of the hunk they came from, and the
    // first is the read error where the event archive needs it.
    {
        const std::string chd = work / "copied.chd";
        const uint32_t copied_from = changed_hunk, copied_to = changed_hunk + 1;
        write_bytes(chd, chd_with_copied_hunk(whole, copied_to, copied_from));
        const std::string verified = chdman_verify(chd);
        EXPECT_NE(verified.find(CHDMAN_SHA1_MISMATCH), std::string::npos) << verified;
        const std::vector<uint8_t> copied = chd_hunk_data(whole, copied_from);  // its first frame now stands first
        const uint32_t first = copied_to * frames_per_hunk;
        expect_read_error_with_complete_pictures(chd, chd + "/EVEGRAPH.BIN",
                                                 misplaced_frame_text(chd, first, first, copied.data(), first),
                                                 flat.folder_output);
        expect_refused_by_verify(chd, chd + sha1_mismatch);
    }

    // Without the CRC16 restored, the hunk is refused where the event
    // archive needs it, and the reason names it; --verify names it before
    // anything is converted.
    const std::string chd = work / "crc.chd";
    write_bytes(chd, chd_with_stored_hunk(whole, changed_hunk, crc_broken, crc));
    const std::string fails_crc = chd + ": hunk " + std::to_string(changed_hunk) + " fails its CRC";
    expect_read_error_with_complete_pictures(chd, chd + "/EVEGRAPH.BIN", fails_crc, flat.folder_output);
    for (const char* jobs : {"1", "8"}) expect_refused_by_verify(chd, fails_crc, jobs);
}

// The map of a CHD file's bytes, as the reader decodes it.
std::vector<ChdMapEntry> map_of(const std::vector<uint8_t>& chd) {
    const uint64_t map_offset = big_endian(chd, 40, 8);
    const auto hunk_bytes = static_cast<uint32_t>(big_endian(chd, 56, 4));
    const auto hunks = static_cast<uint32_t>((big_endian(chd, 32, 8) + hunk_bytes - 1) / hunk_bytes);
    std::vector<ChdMapEntry> map;
    EXPECT_TRUE(chd_decode_map(std::span(chd).subspan(map_offset), hunks, hunk_bytes, map));
    return map;
}

// The flat disc's data track followed by two audio tracks, in one CHD.
struct FlatChdWithAudio {
    fs::path chd, folder_output;
};
FlatChdWithAudio flat_chd_with_audio() {
    const FlatChd flat = flat_chd();
    const fs::path made = shared_fixture("chd-flat-audio", [&](const fs::path& folder) {
        write_raw_image(flat.iso, folder / "data.bin", folder / "data.cue", RawMode::mode1);
        write_audio_track((folder / "noise.bin").string(), 150, 3000, AudioKind::noise, 1);
        write_audio_track((folder / "tone.bin").string(), 150, 3000, AudioKind::tone, 2);
        write_multi_track_cue((folder / "game.cue").string(), "data.bin", RawMode::mode1, "noise.bin", "tone.bin");
        create_chd((folder / "game.cue").string(), (folder / "game.chd").string());
    });
    return {made / "game.chd", flat.folder_output};
}

// A hunk that no picture needs, damaged: one of the audio after the data
// track (the last but one hunk), or of the data track's system area (hunk 0,
// which the file system never points at), its data changed so that it fails
// its CRC16, or its stored bytes so that it does not decompress. A run reads
// only the hunks the pictures need and converts the disc as ever, on one
// thread or many; --verify decodes every hunk and refuses it, naming the hunk.
TEST_F(RipRuns, ChdWhoseDamagedHunkNoPictureNeedsIsConvertedAndRefusedByVerify) {
    REQUIRE_TOOL("chdman");
    const FlatChdWithAudio flat = flat_chd_with_audio();
    const std::vector<uint8_t> whole = read_file(flat.chd.string());
    const std::vector<ChdMapEntry> map = map_of(whole);
    const auto last_audio = static_cast<uint32_t>(map.size() - 2);
    struct Case {
        const char* what;
        uint32_t hunk;
        bool undecodable;
    };
    for (const Case c : {Case{"an audio hunk failing its CRC", last_audio, false},
                         Case{"an audio hunk that does not decompress", last_audio, true},
                         Case{"the system area's hunk failing its CRC", 0, false}}) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string chd = (folder.path / "game.chd").string();
        std::vector<uint8_t> damaged = whole;
        if (c.undecodable) {
            const ChdMapEntry& entry = map[c.hunk];
            ASSERT_LE(entry.type, ChdHunkType::codec3) << "a compressed hunk";
            for (uint64_t at = entry.offset; at < entry.offset + entry.length; ++at) damaged[at] = 0xA5;
        } else {
            std::vector<uint8_t> data = chd_hunk_data(whole, c.hunk);
            const uint16_t crc = chd_crc16(data);
            data[100] ^= 0x10;
            damaged = chd_with_stored_hunk(whole, c.hunk, data, crc);
        }
        write_bytes(chd, damaged);
        for (const char* jobs : {"1", "8"}) expect_same_as_folder(chd, {"-j", jobs}, flat.folder_output);
        const std::string hunk = chd + ": hunk " + std::to_string(c.hunk);
        expect_refused_by_verify(chd, hunk + (c.undecodable ? " does not decompress" : " fails its CRC"), "8");
    }
}

// The address and thread sanitizers both reserve shadow memory far larger
// than the limits below: under them, the tests of those limits are not built.
#if !KADRIX_UNDER_A_SANITIZER


// The job counts of the address-space runs: one, two, a few, the most a run
// takes without -j, more than that, and none given (the processors, with
// more hunk threads than picture jobs); with each, the threads it asks for
// beside the calling one at most: a picture thread for each job but one,
// and with -j as many threads for a CHD image's hunks (without -j, up to 16).
struct AddressSpaceJobs {
    std::vector<std::string> args;
    int threads;
};
const AddressSpaceJobs ADDRESS_SPACE_JOBS[] = {{{"-j", "1"}, 0},  {{"-j", "2"}, 3},  {{"-j", "3"}, 5}, {{"-j", "4"}, 7},
                                               {{"-j", "8"}, 15}, {{"-j", "16"}, 31}, {{}, 7 + 16}};

std::string jobs_text(const AddressSpaceJobs& jobs) {
    return jobs.args.empty() ? "no -j" : jobs.args[0] + " " + jobs.args[1];
}

// A limit with room for the program and the stacks of all its threads (8 MiB
// each): above it, nothing more of the run can be refused.
bool has_room_for_every_thread(int limit_kib, const AddressSpaceJobs& jobs) {
    return limit_kib >= 38000 + jobs.threads * 8192;
}

// A run that has not ended after this long has hung: it is killed, and the
// test fails rather than waiting for ever. Runs under a limit end within a
// second.
constexpr const char* HUNG_AFTER_SECONDS = "300";

// Runs of `jobs` on the CHD image `chd` under limits of the address space
// (RLIMIT_AS, set by the shell's ulimit -v in the child) from below where the
// program can start to where it has room for every thread: at each, the
// folder's files or the memory failure after the pictures before it,
// whatever thread found the memory short and however few of the threads
// could start; never an abort or a hang, and never a good image called
// damaged.
void expect_files_or_memory_failure_at(const AddressSpaceJobs& jobs, const std::string& chd, const std::string& reference,
                                       const std::string& timeout) {
    SCOPED_TRACE(jobs_text(jobs));
    // Every 1000 KiB near where the program starts, where the window of the
    // memory failure for one job is narrow and moves with the program's size;
    // then limits at which only some of the threads' stacks fit, up to one
    // with room for all of them.
    static constexpr int LIMITS_KIB[] = {6000,  7000,  8000,  9000,   10000,  11000,  12000,  16000,  21500,  25500,
                                         38000, 48000, 64000, 96000, 128000, 144000, 192000, 256000, 320000};
    bool started = false, short_of_memory = false;
    for (const int limit : LIMITS_KIB) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        TempFolder output;
        std::vector<std::string> args{"-k", "10", HUNG_AFTER_SECONDS, "/bin/sh", "-c",
                                      "ulimit -v " + std::to_string(limit) + " && exec \"$0\" \"$@\"", KADRIX_BIN};
        args.insert(args.end(), jobs.args.begin(), jobs.args.end());
        args.push_back(chd);
        const RunResult run = run_program(timeout, args, output.path.string());
        // timeout's status for a run it ended, on the signal it sent or on the kill after it.
        ASSERT_TRUE(run.status != 124 && run.status != 137)
            << "the run hung: " << run.output.size() << " bytes of count-down, then nothing";
        if (run.status == 127 && !started) continue;  // the libraries do not fit: no run at all
        started = true;
        if (run.status == 0) {
            EXPECT_TRUE(run.output == ALL_LINES);
            EXPECT_EQ(first_difference(output.path, reference), "");
            if (has_room_for_every_thread(limit, jobs)) break;
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.errors;
        ASSERT_GE(run.output.size(), MEMORY_LINE.size()) << run.errors;
        const size_t lines = run.output.size() - MEMORY_LINE.size();
        EXPECT_EQ(run.output.substr(lines), MEMORY_LINE) << run.errors;
        EXPECT_TRUE(run.output.substr(0, lines) == ALL_LINES.substr(0, lines));
        EXPECT_NE(run.errors.find("out of memory"), std::string::npos) << run.errors;
        short_of_memory = true;
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(short_of_memory) << "no limit was low enough for the memory failure";
}

// The sweeps of every job count, side by side: each run is short, and
// sweeping them one after another would make these the longest tests by far.
void expect_files_or_memory_failure(const std::string& chd, const std::string& reference) {
    const std::string timeout = find_tool("timeout");
    ASSERT_FALSE(timeout.empty()) << "timeout (coreutils) is not in PATH";
    std::vector<std::thread> sweeps;
    for (const AddressSpaceJobs& jobs : ADDRESS_SPACE_JOBS)
        sweeps.emplace_back([&, jobs] { expect_files_or_memory_failure_at(jobs, chd, reference, timeout); });
    for (std::thread& sweep : sweeps) sweep.join();
}

TEST_F(RipRuns, DeflatedChdUnderAddressSpaceLimitsGivesTheFilesOrTheMemoryFailure) {
    REQUIRE_TOOL("chdman");
    const std::string chd = shared_chd("single-cdzl", rip("cue-single/Game (Japan).cue"), {"-c", "cdzl"});
    expect_files_or_memory_failure(chd, reference.string());
}

// chdman's default codecs: LZMA, whose decoder asks for the most memory.
TEST_F(RipRuns, ChdOfDefaultCodecsUnderAddressSpaceLimitsGivesTheFilesOrTheMemoryFailure) {
    REQUIRE_TOOL("chdman");
    const std::string chd = shared_chd("single", rip("cue-single/Game (Japan).cue"));
    expect_files_or_memory_failure(chd, reference.string());
}
#endif  // !KADRIX_UNDER_A_SANITIZER

#endif

// A read-only loop device over a file, detached however the test ends.
struct LoopDevice {
    std::string path;
    explicit LoopDevice(const std::string& file) {
        FILE* losetup = popen(("losetup -r -f --show '" + file + "' 2>/dev/null").c_str(), "r");
        if (losetup == nullptr) return;
        char line[256] = {};
        if (std::fgets(line, sizeof line, losetup) != nullptr) path = line;
        pclose(losetup);
        if (!path.empty() && path.back() == '\n') path.pop_back();
    }
    ~LoopDevice() {
        // A device that cannot be detached is the system's to clean up; the test has its result.
        if (!path.empty() && std::system(("losetup -d " + path).c_str()) != 0) path.clear();
    }
};

TEST_F(RipRuns, LoopDevicesReadAsPlainSectors) {
    if (geteuid() != 0) CANNOT_RUN_HERE("only root can make loop devices");
    {
        const LoopDevice device(sample_iso());
        if (device.path.empty()) CANNOT_RUN_HERE("no loop device can be made here");
        expect_same_as_folder(device.path);
    }
    const std::string junk = work / "junk.img";
    write_text(junk, std::string(1 << 20, '\x5A'));
    const LoopDevice device(junk);
    ASSERT_FALSE(device.path.empty());
    TempFolder output;
    const RunResult run = run_program(KADRIX_BIN, {device.path}, output.path.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "file open error.[" + device.path + "/EVEGRAPH.BIN]\n");
    EXPECT_EQ(count_files(output.path), 0u);
}

}  // namespace
