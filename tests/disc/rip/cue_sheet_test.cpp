// Cue sheets read without libcdio: the data tracks of every layout, the
// sessions, the names of their files as the sheet gives them, and the
// reason of each refusal with its line.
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

// Lays out cue sheets and track files in temporary folders and compares what the locator returns
// with the file, byte offset, sector layout and sector count expected. Tables of cases go through
// run_sheet_cases; tests that need exact reasons, session addresses, another current folder or
// unusual arguments build their folder themselves and call the locating helpers directly. One test
// parses a sheet from memory, without any file. The tests share no state but the process's current
// folder, which two of them change and put back before they end.
TEST(CueSheets, DataTracksOfEveryLayout) {
    // The offset of the data is the sum of the frames before INDEX 01, counted at the size of the
    // track they belong to. For example, 00:12:00 is 12 * 75 = 900 frames, so a file of 950 frames
    // leaves 50 sectors. Ten audio frames before a MODE1/2048 track take ten raw frames of 2352
    // bytes, not ten of 2048. A tail shorter than a frame is dropped: 20 frames and 100 bytes give
    // 20 sectors. A missing intro.wav is accepted, since this sheet has no sessions to place.
    run_sheet_cases("game.cue", {
        {"a quoted name with spaces, CR LF line ends",
         "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n",
         {{"Game (Track 1).bin", 20 * F}}, track_at("Game (Track 1).bin", 0, 2352, 16, 20)},
        {"an unquoted name with spaces, keywords in lower case, a byte order mark, short numbers, no last line end",
         "\xEF\xBB\xBF" "file Game (Track 1).bin binary\n  track 1 mode2/2352\n  index 1 0:0:0",
         {{"Game (Track 1).bin", 20 * F + 100}}, track_at("Game (Track 1).bin", 0, 2352, 24, 20)},
        {"MODE1/2048 and CR line ends", "FILE game.iso BINARY\rTRACK 01 MODE1/2048\rINDEX 01 00:00:00\r",
         {{"game.iso", 30 * 2048}}, track_at("game.iso", 0, 2048, 0, 30)},
        {"MODE2/2336", "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n",
         {{"game.bin", 30 * 2336}}, track_at("game.bin", 0, 2336, 8, 30)},
        {"the data track after an audio track in the same file",
         "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE1/2352\n    INDEX 00 00:10:00\n    INDEX 01 00:12:00\n",
         {{"disc.bin", 950 * F}}, track_at("disc.bin", 900 * F, 2352, 16, 50)},
        {"an audio track after the data track in the same file ends it at its INDEX 00",
         "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 00 00:01:00\n    INDEX 01 00:03:00\n",
         {{"disc.bin", 500 * F}}, track_at("disc.bin", 0, 2352, 24, 75)},
        {"the frames of an earlier track in the file count at that track's size",
         "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE1/2048\n    INDEX 01 00:00:10\n",
         {{"disc.bin", 10 * F + 20 * 2048}}, track_at("disc.bin", 10 * F, 2048, 0, 20)},
        {"PREGAP and POSTGAP take no room in the file",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
         "    POSTGAP 00:02:00\n",
         {{"game.bin", 10 * F}}, track_at("game.bin", 0, 2352, 16, 10)},
        {"a pregap stored in the file comes before INDEX 01",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
         {{"game.bin", 160 * F}}, track_at("game.bin", 150 * F, 2352, 16, 10)},
        {"the data track in a later FILE, every line that carries nothing skipped",
         "REM GENRE Game\nCATALOG 1234567890123\nPERFORMER \"Someone\"\nTITLE \"Something\"\n"
         "SONGWRITER \"Nobody\"\nCDTEXTFILE \"game.cdt\"\nFILE \"intro.wav\" WAVE\n  TRACK 01 AUDIO\n"
         "    FLAGS DCP\n    ISRC JPKDX9600001\n    INDEX 01 00:00:00\nFILE \"data.bin\" BINARY\n"
         "  TRACK 02 MODE1/2352\n    TITLE \"Data\"\n    SOMETHINGNEW 1 2 3\n    INDEX 01 00:00:00\n",
         {{"data.bin", 5 * F}}, track_at("data.bin", 0, 2352, 16, 5)},
        {"INDEX 00 at the end of one file, INDEX 01 at the start of the next",
         "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 MODE1/2352\n"
         "    INDEX 00 00:01:00\nFILE \"b.bin\" BINARY\n    INDEX 01 00:00:00\n",
         {{"a.bin", 100 * F}, {"b.bin", 7 * F}}, track_at("b.bin", 0, 2352, 16, 7)},
        {"a name that differs in case on disk",
         "FILE \"GAME (TRACK 1).BIN\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
         {{"Game (Track 1).bin", 4 * F}}, track_at("Game (Track 1).bin", 0, 2352, 16, 4)},
        {"a name in a folder below the sheet's",
         "FILE \"tracks/game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
         {{"tracks/game.bin", 4 * F}}, track_at("tracks/game.bin", 0, 2352, 16, 4)},
    });
}

// Reading /dev/zero never ends and opening a FIFO can block until a writer comes, so both have to
// be refused by the kind of file they are, just as a folder is.
TEST(CueSheets, FilesThatCannotServe) {
    // A data track left without one whole sector is track_past_end, whatever the cause: INDEX 01
    // at frame 75 of a file with 10, an empty file, a file one byte short of a frame, or a next
    // track whose INDEX 00 equals the data's INDEX 01, which leaves 0 sectors although the file
    // holds 300 frames. The last case succeeds because audio after the data has no part in finding
    // it.
    run_sheet_cases("game.cue", {
        {"a missing file", ONE_TRACK, {}, failure(RipFailure::missing_file, "game.bin")},
        {"a folder", ONE_TRACK, {{"game.bin", 0, Make::folder}}, failure(RipFailure::not_a_regular_file, "game.bin")},
        {"a link to /dev/zero", ONE_TRACK, {{"game.bin", 0, Make::link_to_dev_zero}},
         failure(RipFailure::not_a_regular_file, "game.bin")},
        {"a FIFO", ONE_TRACK, {{"game.bin", 0, Make::fifo}}, failure(RipFailure::not_a_regular_file, "game.bin")},
        {"INDEX 01 past the end of its file",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:01:00\n", {{"game.bin", 10 * F}},
         failure(RipFailure::track_past_end)},
        {"an empty file", ONE_TRACK, {{"game.bin", 0}}, failure(RipFailure::track_past_end)},
        {"less than one frame", ONE_TRACK, {{"game.bin", F - 1}}, failure(RipFailure::track_past_end)},
        {"the next track's INDEX 00 at the data track's INDEX 01",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
         "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
         {{"game.bin", 300 * F}}, failure(RipFailure::track_past_end)},
        {"a missing audio file does not matter",
         ONE_TRACK + "FILE \"song.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n", {{"game.bin", 3 * F}},
         track_at("game.bin", 0, 2352, 16, 3)},
    });
}

// Two kinds of refusal are kept apart here. Text that breaks no rule but offers no data track is
// no_data_track, even when it is empty or made of unknown words, which are skipped. A known
// keyword that is misplaced, incomplete or out of range makes the sheet malformed.
TEST(CueSheets, SheetsThatBreakTheFormat) {
    const auto malformed = failure(RipFailure::malformed);
    // game.bin exists and has room for a track at 00:00:00, so malformed cannot stem from the
    // disk. The audio-only case names a.bin, which is not created, and still gives no_data_track
    // and not missing_file.
    const std::vector<Entry> file = {{"game.bin", 10 * F}};
    // The values out of range lie one step past the limit: seconds end at 59, frames at 74, and
    // tracks run from 1 to 99. An INDEX may not go back within its file: 00:05:00 is frame 375 and
    // 00:01:00 is frame 75, which would give the track between them a negative length. The NUL
    // case passes its length, 6, because the string would otherwise stop after "REM ".
    run_sheet_cases("game.cue", {
        {"only audio", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", file,
         failure(RipFailure::no_data_track)},
        {"no TRACK at all", "hello\nworld\n", file, failure(RipFailure::no_data_track)},
        {"empty", "", file, failure(RipFailure::no_data_track)},
        {"a NUL byte", ONE_TRACK + std::string("REM \0\n", 6), file, malformed},
        {"TRACK 01 then 03", ONE_TRACK + "  TRACK 03 AUDIO\n    INDEX 01 00:01:00\n", file, malformed},
        {"TRACK 02 then 01",
         "FILE \"game.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 01 AUDIO\n"
         "    INDEX 01 00:01:00\n", file, malformed},
        {"TRACK 00", "FILE \"game.bin\" BINARY\n  TRACK 00 MODE1/2352\n    INDEX 01 00:00:00\n", file, malformed},
        {"TRACK 100", "FILE \"game.bin\" BINARY\n  TRACK 100 MODE1/2352\n    INDEX 01 00:00:00\n", file, malformed},
        {"TRACK before FILE", "TRACK 01 MODE1/2352\nFILE \"game.bin\" BINARY\n  INDEX 01 00:00:00\n", file, malformed},
        {"INDEX before TRACK", "FILE \"game.bin\" BINARY\n  INDEX 01 00:00:00\n  TRACK 01 MODE1/2352\n", file,
         malformed},
        {"a track without INDEX 01 before the next",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 00 00:00:00\n  TRACK 02 AUDIO\n"
         "    INDEX 01 00:01:00\n", file, malformed},
        {"the last track without INDEX 01", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n", file, malformed},
        {"INDEX 02 before INDEX 01", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 02 00:00:00\n",
         file, malformed},
        {"an INDEX earlier in its file than the one before",
         "FILE \"game.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:05:00\n  TRACK 02 MODE1/2352\n"
         "    INDEX 01 00:01:00\n", file, malformed},
        {"60 seconds", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:60:00\n", file, malformed},
        {"75 frames", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:75\n", file, malformed},
        {"a time without frames", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00\n", file,
         malformed},
        {"an unknown mode", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE3/2352\n    INDEX 01 00:00:00\n", file,
         malformed},
        {"an unterminated quote", "FILE \"game.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", file,
         malformed},
        {"FILE without a type", "FILE game.bin\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", file, malformed},
        {"data in a WAVE file", "FILE \"game.bin\" WAVE\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", file,
         malformed},
        {"PREGAP after INDEX",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n    PREGAP 00:02:00\n", file,
         malformed},
    });
}

// What a sheet that cannot serve is refused for: the line it concerns and
// what that line lacks, as the run prints it after "game.cue line N: ".
TEST(CueSheets, ReasonsNameTheLineAndWhatWasExpected) {
    struct Case {
        const char* what;
        std::string sheet;
        // An empty list leaves the sheet alone in its folder, which is how the missing file is
        // made.
        std::vector<Entry> entries;
        RipFailure why;
        // Counted from 1. It is 0 when no line can be blamed, as for a sheet without any TRACK.
        uint32_t line;
        std::string reason;
    };
    const std::vector<Entry> file = {{"game.bin", 10 * F}};
    // This piece and the two below hold one line each, so the expected line number can be counted
    // from the order in which they are joined. The first eight characters are "  TRACK ", so the
    // case that cuts there and adds "2 MODE1/2352" gets a track 2 written with a single digit.
    const std::string track = "  TRACK 01 MODE1/2352\n";
    const std::string index = "    INDEX 01 00:00:00\n";
    const std::string file_line = "FILE \"game.bin\" BINARY\n";
    const auto M = RipFailure::malformed;
    const std::vector<Case> cases = {
        {"an unknown mode", file_line + "  TRACK 01 MODE3/2352\n" + index, file, M, 2,
         "unknown track mode 'MODE3/2352' (AUDIO, MODE1/2048, MODE1/2352, MODE2/2336 or MODE2/2352 are read)"},
        {"INDEX before TRACK", "REM made by hand\r\n" + file_line + index + track, file, M, 3, "INDEX before any TRACK"},
        {"TRACK before FILE", track + file_line + index, file, M, 1, "TRACK before any FILE"},
        {"TRACK 01 then 03", ONE_TRACK + "  TRACK 03 AUDIO\n" + index, file, M, 4,
         "TRACK 03 follows track 01 (tracks are numbered one by one)"},
        {"TRACK 100", file_line + "  TRACK 100 MODE1/2352\n" + index, file, M, 2, "TRACK '100' is no track number (01 to 99)"},
        {"a track without INDEX 01 before the next", file_line + track + "    INDEX 00 00:00:00\n  TRACK 02 AUDIO\n", file,
         M, 4, "TRACK before track 01 has its INDEX 01"},
        {"the last track without INDEX 01", file_line + "\n\n" + track, file, M, 4, "track 01 has no INDEX 01"},
        {"INDEX 02 first", file_line + track + "    INDEX 02 00:00:00\n", file, M, 3,
         "INDEX 02 out of order in track 01 (00 or 01 first, then numbered one by one)"},
        {"75 frames", file_line + track + "    INDEX 01 00:00:75\n", file, M, 3,
         "INDEX 01 at '00:00:75', which is no time mm:ss:ff (seconds below 60, frames below 75)"},
        {"an INDEX earlier than the one before",
         file_line + "  TRACK 01 AUDIO\n    INDEX 01 00:05:00\n" + track.substr(0, 8) + "2 MODE1/2352\n" + index, file, M,
         5, "INDEX 01 at 00:00:00 is earlier in its file than the INDEX before it"},
        {"an unterminated quote", "FILE \"game.bin BINARY\n" + track + index, file, M, 1,
         "FILE's name has no closing quote"},
        {"FILE without a type", "FILE game.bin\n" + track + index, file, M, 1,
         "FILE needs a name and a type (FILE \"game.bin\" BINARY)"},
        {"PREGAP after INDEX", ONE_TRACK + "    PREGAP 00:02:00\n", file, M, 4, "PREGAP after the first INDEX of track 01"},
        {"REM SESSION going back", "REM SESSION 02\n" + ONE_TRACK + "REM SESSION 01\n", file, M, 5,
         "REM SESSION 01 after session 02"},
        {"a NUL byte", ONE_TRACK + std::string("REM \0\n", 6), file, M, 4,
         "a NUL byte, which no text sheet holds (UTF-16 is read with its byte order mark only)"},
        {"data in a WAVE file", "FILE \"game.bin\" WAVE\n" + track + index, file, M, 1,
         "data track 01 lies in FILE 'game.bin', which is not BINARY"},
        {"a missing file", "REM\n" + ONE_TRACK, {}, RipFailure::missing_file, 2, "FILE names 'game.bin', which is missing"},
        {"a folder", ONE_TRACK, {{"game.bin", 0, Make::folder}}, RipFailure::not_a_regular_file, 1,
         "FILE names 'game.bin', which is no regular file"},
        {"only audio", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n" + index, file, RipFailure::no_data_track, 2,
         "no data track: its one track is AUDIO"},
        {"only audio, three tracks", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n" + index + "  TRACK 02 AUDIO\n" +
             "    INDEX 01 00:00:01\n  TRACK 03 AUDIO\n    INDEX 01 00:00:02\n",
         file, RipFailure::no_data_track, 2, "no data track: its 3 tracks, the first on this line, are all AUDIO"},
        {"no TRACK", "hello\n", file, RipFailure::no_data_track, 0, "no data track: no line of it is a TRACK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps a game.bin made for one from serving the next, where it
        // should be missing.
        TempFolder folder;
        write_text(folder / "game.cue", c.sheet);
        make_entries(folder, c.entries);
        const RipError error = located_failure(folder / "game.cue");
        EXPECT_EQ(error.why, c.why);
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.reason, c.reason);
    }
    // This reason contains the full path of the file, which is known only once the folder exists,
    // so the case cannot sit in the table. Ten bytes are less than one frame, so not even a track
    // at 00:00:00 fits, and the TRACK line is blamed, not the FILE line.
    TempFolder folder;
    write_text(folder / "game.cue", ONE_TRACK);
    make_entries(folder, {{"game.bin", 10}});
    const RipError past_end = located_failure(folder / "game.cue");
    EXPECT_EQ(past_end.line, 2u);
    EXPECT_EQ(past_end.reason,
              "data track 01 begins at or past the end of " + folder / "game.bin" + ", which holds 10 bytes");
}

TEST(CueSheets, HostileSizesAndArguments) {
    // The FIFO and /dev/zero used below could block a reader or feed it for ever, so the guard is
    // made before anything is opened and lives until the test ends.
    const HangGuard guard;
    TempFolder folder;
    // The folder and the FIFO have the .cue ending, so it is their kind and not their name that
    // decides.
    make_entries(folder, {{"game.bin", 4 * F}, {"folder.cue", 0, Make::folder}, {"fifo.cue", 0, Make::fifo}});
    // Padding that a sheet may carry, up to the cap and one byte past it.
    const std::string padding = "REM " + std::string(SHEET_SIZE_CAP - ONE_TRACK.size() - 5, 'x') + "\n";
    // The padding is "REM " (4 bytes), the x's and a line end (1 byte). The 5 subtracted above
    // pays for those, so sheet and padding together are exactly SHEET_SIZE_CAP bytes. The next
    // file adds one space and is one byte over.
    write_text(folder / "at-cap.cue", ONE_TRACK + padding);
    write_text(folder / "past-cap.cue", ONE_TRACK + padding + " ");
    // One line with no line end, a byte below the cap. Its length alone is no reason to refuse it:
    // it is read, holds no TRACK and ends as no_data_track.
    write_text(folder / "one-line.cue", std::string(SHEET_SIZE_CAP - 1, 'A'));
    // An ending in upper case has to be recognised as a cue sheet as well.
    write_text(folder / "GAME.CUE", ONE_TRACK);
    // If the padding were miscounted, the two cases at the limit would prove nothing, so the test
    // stops here.
    ASSERT_EQ(fs::file_size(folder / "at-cap.cue"), SHEET_SIZE_CAP);

    expect_located(folder / "at-cap.cue", folder, track_at("game.bin", 0, 2352, 16, 4));
    expect_located(folder / "past-cap.cue", folder, failure(RipFailure::too_large));
    expect_located(folder / "one-line.cue", folder, failure(RipFailure::no_data_track));
    expect_located(folder / "GAME.CUE", folder, track_at("game.bin", 0, 2352, 16, 4));
    // Whatever keeps the argument itself from being read gives unreadable, be it a folder, with or
    // without a trailing slash, a FIFO, a device or a path that does not exist. By contrast,
    // missing_file concerns a file that a sheet names.
    for (const std::string& argument : {folder / "folder.cue", folder / "fifo.cue", folder / "none.cue",
                                        std::string("/dev/zero"), folder / "folder.cue/"}) {
        SCOPED_TRACE(argument);
        expect_located(argument, folder, failure(RipFailure::unreadable));
    }
}

TEST(CueSheets, NamesResolveAgainstTheSheetsFolderNotTheCurrentOne) {
    TempFolder folder;
    // The two files named game.bin differ in length, so the sector count tells which was opened: 2
    // for the one beside the sheet, 9 for the one in the current folder. The folder rip2 holds no
    // game.bin, so a search that fell back to the current folder would wrongly succeed there.
    make_entries(folder, {{"game.bin", 9 * F}, {"rip/game.bin", 2 * F}, {"rip2/other.bin", F}});
    write_text(folder / "rip/game.cue", ONE_TRACK);
    write_text(folder / "rip2/game.cue", ONE_TRACK);
    // The current folder belongs to the whole process. It is kept here and put back at the end, or
    // later tests would resolve relative paths inside this test's folder.
    const fs::path before = fs::current_path();
    fs::current_path(folder.path);
    const DataTrack track = located_track("rip/game.cue");
    // The folder part of the sheet's path is carried over as given, so a relative argument yields
    // a relative name.
    EXPECT_EQ(track.file, "rip/game.bin");
    EXPECT_EQ(track.sectors, 2u);
    const RipError error = located_failure("rip2/game.cue");
    EXPECT_EQ(error.why, RipFailure::missing_file);
    EXPECT_EQ(error.file, "rip2/game.bin");  // not ./game.bin, which exists
    fs::current_path(before);
}

// No file is created here: parsing looks at the text alone and must succeed without the files that
// the sheet names.
TEST(CueSheets, ParsedTracksIndexesAndGaps) {
    const auto parsed = parse_cue_sheet("FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n"
                                        " TRACK 02 AUDIO\n PREGAP 00:02:00\n INDEX 01 01:02:03\n POSTGAP 00:00:10\n"
                                        "FILE b.wav WAVE\n TRACK 03 AUDIO\n INDEX 00 00:00:00\n INDEX 01 00:02:00\n");
    // An ASSERT, because the result is dereferenced next and that needs a parsed sheet. The checks
    // on the list sizes below stop the test for the same reason, before elements are read by
    // position.
    ASSERT_TRUE(parsed.ok());
    const CueSheet& sheet = *parsed;
    ASSERT_EQ(sheet.files.size(), 2u);
    EXPECT_EQ(sheet.files[1].name, "b.wav");
    EXPECT_EQ(sheet.files[1].type, CueFileType::wave);
    ASSERT_EQ(sheet.tracks.size(), 3u);
    // Both gaps are kept as frame counts apart from the indexes, as they have no place in the
    // file: 00:02:00 is 2 * 75 = 150 and 00:00:10 is 10.
    EXPECT_EQ(sheet.tracks[1].pregap, 150u);
    EXPECT_EQ(sheet.tracks[1].postgap, 10u);
    // Indexes are stored in the order they appear, so INDEX 01 is at position 0 in a track without
    // an INDEX 00. The time 01:02:03 gives 62 * 75 + 3 = 4653.
    EXPECT_EQ(sheet.tracks[1].indexes[0].frame, (60u + 2) * 75 + 3);
    // This track has an INDEX 00, which moves INDEX 01 to position 1. The file is a position in
    // sheet.files counted from 0, and the frame below is counted from the start of that file, not
    // of the disc.
    EXPECT_EQ(sheet.tracks[2].indexes[1].file, 1u);
    EXPECT_EQ(sheet.tracks[2].indexes[1].frame, 150u);
}

// One sheet with sessions and what it should give. An expected track lists its file, the byte
// offset in it, the number of sectors and the address on the disc, in that order.
struct SessionCase {
    const char* what;
    std::string sheet;
    std::vector<Entry> entries;
    std::vector<TrackAt> tracks;
    // The disc address of the data in the last session that has any. It stays 0 when that is the
    // first session, even if an audio session follows.
    uint64_t session_start;
};

// The gap between the first two sessions that no file of one track each
// holds: lead-out and lead-in, and the pregap when the sheet gives none.
constexpr uint64_t GAP = 6750 + 4500;

// Files made one per track do not hold the space between sessions, so it has to be added to get a
// disc address. After the first session that is a lead-out of 6750 frames (90 seconds) and a
// lead-in of 4500 (60 seconds), 11250 together, and then a pregap of 150 frames.
TEST(CueSheets, SessionsGiveEveryDataTrackByDiscAddress) {
    // Cases built on this string give the first session 100 sectors, so data in the second lies at
    // 100 + 11250 + 150 = 11500. The address is the same whether the pregap is left out, given by
    // PREGAP or stored from INDEX 00 on; the stored one moves the byte offset by 150 frames and
    // leaves 180 - 150 = 30 sectors.
    const std::string session_1 = "REM SESSION 01\nFILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    // Audio counts in whole frames: 100 and 50 frames with 7 bytes over make 150, so that data
    // lies at 150 + 11250 + 150 = 11550. A single file for both sessions already spans the gap, so
    // nothing is added and 01:00:00, frame 4500, is the address itself. After the second session
    // the lead-out is just 2250 frames, which puts the third at 11500 + 30 + 2250 + 4500 + 150 =
    // 18430.
    const std::vector<SessionCase> cases = {
        {"one file a track, as Redump writes them: the gap and the pregap that no file holds",
         session_1 + "REM SESSION 02\nFILE \"b.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n",
         {{"a.bin", 100 * F}, {"b.bin", 30 * F}},
         {{"a.bin", 0, 100, 0}, {"b.bin", 0, 30, 100 + GAP + 150}}, 100 + GAP + 150},
        {"a PREGAP stands for the pregap",
         session_1 + "REM SESSION 02\nFILE \"b.bin\" BINARY\n  TRACK 02 MODE2/2352\n    PREGAP 00:02:00\n"
                     "    INDEX 01 00:00:00\n",
         {{"a.bin", 100 * F}, {"b.bin", 30 * F}},
         {{"a.bin", 0, 100, 0}, {"b.bin", 0, 30, 100 + GAP + 150}}, 100 + GAP + 150},
        {"a pregap stored in the file",
         session_1 + "REM SESSION 02\nFILE \"b.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 00 00:00:00\n"
                     "    INDEX 01 00:02:00\n",
         {{"a.bin", 100 * F}, {"b.bin", 180 * F}},
         {{"a.bin", 0, 100, 0}, {"b.bin", 150 * F, 30, 100 + GAP + 150}}, 100 + GAP + 150},
        {"audio in the first session (CD-Extra): its files place the data",
         "REM SESSION 01\nFILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nFILE \"c.bin\" MOTOROLA\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\nREM SESSION 02\nFILE \"b.bin\" BINARY\n  TRACK 03 MODE1/2352\n"
         "    INDEX 01 00:00:00\n",
         {{"a.bin", 100 * F}, {"c.bin", 50 * F + 7}, {"b.bin", 30 * F}}, {{"b.bin", 0, 30, 150 + GAP + 150}},
         150 + GAP + 150},
        {"WAVE audio in the first session: its data chunk's frames place the data",
         "REM SESSION 01\nFILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nFILE \"c.wav\" WAVE\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\nREM SESSION 02\nFILE \"b.bin\" BINARY\n  TRACK 03 MODE1/2352\n"
         "    INDEX 01 00:00:00\n",
         {{"a.wav", 100 * F, Make::wave}, {"c.wav", 50 * F + 7, Make::wave}, {"b.bin", 30 * F}},
         {{"b.bin", 0, 30, 150 + GAP + 150}}, 150 + GAP + 150},
        {"every session in one file, which holds the gap itself",
         "FILE \"all.bin\" BINARY\nREM SESSION 01\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\nREM SESSION 02\n"
         "  TRACK 02 MODE1/2352\n    INDEX 01 01:00:00\n",
         {{"all.bin", 4600 * F}}, {{"all.bin", 0, 4500, 0}, {"all.bin", 4500 * F, 100, 4500}}, 4500},
        {"three sessions: the later gap is shorter, the data of the last session counts",
         session_1 + "REM SESSION 02\nFILE \"b.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n"
                     "REM SESSION 03\nFILE \"c.bin\" BINARY\n  TRACK 03 MODE2/2352\n    INDEX 01 00:00:00\n"
                     "FILE \"d.bin\" BINARY\n  TRACK 04 AUDIO\n    INDEX 01 00:00:00\n",
         {{"a.bin", 100 * F}, {"b.bin", 30 * F}, {"c.bin", 20 * F}},
         {{"a.bin", 0, 100, 0},
          {"b.bin", 0, 30, 100 + GAP + 150},
          {"c.bin", 0, 20, 100 + GAP + 150 + 30 + 2250 + 4500 + 150}},
         100 + GAP + 150 + 30 + 2250 + 4500 + 150},
        {"an audio session after the data: the last data session counts",
         session_1 + "REM SESSION 02\nFILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
         {{"a.bin", 100 * F}}, {{"a.bin", 0, 100, 0}}, 0},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        write_text(folder / "game.cue", c.sheet);
        // Files that follow the last data track are left out of the entries: d.bin in the case of
        // three sessions and b.bin in the last one. Their length places nothing, so their absence
        // must not cause a refusal.
        make_entries(folder, c.entries);
        expect_tracks(folder / "game.cue", folder, c.tracks, c.session_start);
    }
}

// The address of a later session rests on the length of the files before it. Where that length
// cannot be had, the sheet is refused and no address is made up. This is why a missing audio file
// before the data counts here, while a sheet without sessions may lack one.
TEST(CueSheets, SessionsThatCannotBePlaced) {
    // A second session with the data track. Put after an audio track, its address depends on how
    // many frames that audio file holds.
    const std::string track_2 = "REM SESSION 02\nFILE \"b.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n";
    // The a.wav of this table is made without Make::wave and so has no data chunk; its 10 frames
    // of size on disk must not be taken for the length of the audio. Session numbers start at 1
    // and may not go down. SESSION has to match as a whole word, so "REM SESSIONS 2" is an
    // ordinary remark, and a lone REM SESSION 01 gives the same track as a sheet without it.
    run_sheet_cases("game.cue", {
        {"a missing file before the data places nothing",
         "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n" + track_2, {{"b.bin", 10 * F}},
         failure(RipFailure::missing_file, "a.bin")},
        {"a WAVE file without its data chunk before the data: its frames are unknown",
         "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n" + track_2,
         {{"a.wav", 10 * F}, {"b.bin", 10 * F}}, failure(RipFailure::audio_length_unknown, "a.wav")},
        {"an AIFF file before the data: its frames are unknown",
         "FILE \"a.aif\" AIFF\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n" + track_2,
         {{"a.aif", 10 * F}, {"b.bin", 10 * F}}, failure(RipFailure::audio_length_unknown, "a.aif")},
        {"REM SESSION 00", "REM SESSION 00\n" + ONE_TRACK, {{"game.bin", 10 * F}}, failure(RipFailure::malformed)},
        {"a session lower than the one before", "REM SESSION 02\n" + ONE_TRACK + "REM SESSION 01\n",
         {{"game.bin", 10 * F}}, failure(RipFailure::malformed)},
        {"REM SESSION without its number", "REM SESSION\n" + ONE_TRACK, {{"game.bin", 10 * F}},
         failure(RipFailure::malformed)},
        {"other remarks are skipped", "REM SESSIONS 2\nREM COMMENT x\n" + ONE_TRACK, {{"game.bin", 10 * F}},
         track_at("game.bin", 0, 2352, 16, 10)},
        {"REM SESSION 01 alone is one session", "REM SESSION 01\n" + ONE_TRACK, {{"game.bin", 10 * F}},
         track_at("game.bin", 0, 2352, 16, 10)},
    });
}

TEST(CueSheets, AbsoluteAndBackslashedNames) {
    TempFolder folder;
    // The folder rips lies neither beside the sheets nor below them, so m1.bin can be reached only
    // by its absolute name. The other track is there for the names with a backslash.
    make_entries(folder, {{"rips/m1.bin", 3 * F}, {"sheets/sub/track.bin", 5 * F}});
    const std::string absolute = folder / "rips/m1.bin";
    write_text(folder / "sheets/abs.cue",
               "FILE \"" + absolute + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    // The name in this sheet holds one backslash, which POSIX systems allow as an ordinary
    // character in a file name. It has to be read as a separator for the file in sub to be found.
    // The next sheet needs a match in another case on top of that.
    write_text(folder / "sheets/back.cue", "FILE \"sub\\track.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    write_text(folder / "sheets/upper.cue", "FILE \"sub\\TRACK.BIN\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    // Kept so that the relative sheet paths below can be used and the process's folder restored
    // afterwards.
    const fs::path before = fs::current_path();
    fs::current_path(folder.path / "sheets");
    // Three ways to reach the same sheet. Each would put a different folder before a relative
    // name, and none may alter an absolute one.
    for (const char* sheet : {"abs.cue", "./abs.cue", "../sheets/abs.cue"}) {
        SCOPED_TRACE(sheet);
        const DataTrack track = located_track(sheet);
        EXPECT_EQ(track.file, absolute);  // as the sheet gives it, wherever the sheet is
        EXPECT_EQ(track.sectors, 3u);
    }
    // The "./" of the argument stays in front of the result, while a sheet given by its bare name
    // adds no prefix, as the check on upper.cue shows.
    EXPECT_EQ(located_track("./back.cue").file, "./sub/track.bin");
    EXPECT_EQ(located_track("back.cue").sectors, 5u);
    EXPECT_EQ(located_track("upper.cue").file, "sub/track.bin") << "the case variant of the last name";
    // This has to follow the reads above, which need the file. With it gone, no m1.bin lies beside
    // the sheet either, so the search for a copy there fails as well.
    fs::remove(folder / "rips/m1.bin");
    const RipError error = located_failure("./abs.cue");
    EXPECT_EQ(error.why, RipFailure::missing_file);
    EXPECT_EQ(error.file, absolute);
    fs::current_path(before);
}

#ifdef KADRIX_HAVE_UNICODE_FORMS
// A sheet names its file in one Unicode normal form and the file has the
// other: composed (NFC, as Linux and Windows tools write) or decomposed (NFD,
// as macOS and the zips made there keep names). The file is found when its
// name is missing as written and still missing in other ASCII case.
TEST(CueSheets, NamesInEitherUnicodeNormalForm) {
    // The composed form is the single character U+30B2, three bytes in UTF-8. The decomposed one
    // is U+30B1 followed by the combining mark U+3099, six bytes. They look alike on screen and
    // differ as bytes, so comparing the names as they stand cannot match them.
    const std::string ge_nfc = "\xE3\x82\xB2", ge_nfd = "\xE3\x82\xB1\xE3\x82\x99";  // ゲ, and ケ with its dakuten
    // No character of this tail decomposes, so both forms of the name can share it.
    const std::string game_tail = "\xE3\x83\xBC\xE3\x83\xA0 (Japan).bin";           // ーム (Japan).bin
    const std::string game_nfc = ge_nfc + game_tail, game_nfd = ge_nfd + game_tail;
    // Composed it is U+00E9, decomposed a plain e followed by U+0301.
    const std::string e_nfc = "\xC3\xA9", e_nfd = "e\xCC\x81";                        // é
    // Just the second character has two forms; the first is the same in both strings.
    const std::string sub_nfc = "\xE3\x82\xB5\xE3\x83\x96", sub_nfd = "\xE3\x82\xB5\xE3\x83\x95\xE3\x82\x99";  // サブ
    const auto sheet = [](const std::string& name) {
        return "FILE \"" + name + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    };
    // The files have the same length, so the name returned is what tells which one was taken. It
    // is the spelling on disk, not that of the sheet.
    const auto found = [](const std::string& file) { return track_at(file, 0, 2352, 16, 4); };
    // When two files match in the other form, the one that also agrees in ASCII case wins: "Caf"
    // is taken before "CAF". The last two cases hold near misses, a name that lacks the combining
    // mark and a folder that lacks a whole character; neither is taken, and the failure then gives
    // the sheet's own spelling.
    run_sheet_cases("game.cue", {
        {"a composed name, the file decomposed", sheet(game_nfc), {{game_nfd, 4 * F}}, found(game_nfd)},
        {"a decomposed name, the file composed", sheet(game_nfd), {{game_nfc, 4 * F}}, found(game_nfc)},
        {"an accented Latin name, composed", sheet("Caf" + e_nfc + ".bin"), {{"Caf" + e_nfd + ".bin", 4 * F}},
         found("Caf" + e_nfd + ".bin")},
        {"an accented Latin name, decomposed", sheet("Caf" + e_nfd + ".bin"), {{"Caf" + e_nfc + ".bin", 4 * F}},
         found("Caf" + e_nfc + ".bin")},
        {"forms mixed in one name", sheet(ge_nfd + e_nfc + ".bin"), {{ge_nfc + e_nfd + ".bin", 4 * F}},
         found(ge_nfc + e_nfd + ".bin")},
        {"in other ASCII case and the other form", sheet("CAF" + e_nfc + ".BIN"), {{"caf" + e_nfd + ".bin", 4 * F}},
         found("caf" + e_nfd + ".bin")},
        {"the name's own form first, other case after", sheet("Caf" + e_nfc + ".bin"),
         {{"CAF" + e_nfd + ".BIN", 4 * F}, {"Caf" + e_nfd + ".bin", 4 * F}}, found("Caf" + e_nfd + ".bin")},
        {"a folder on the way in the other form", sheet(sub_nfc + "\\" + game_nfc), {{sub_nfd + "/" + game_nfd, 4 * F}},
         found(sub_nfd + "/" + game_nfd)},
        {"a folder on the way in the other form, the file as named", sheet(sub_nfd + "/track.bin"),
         {{sub_nfc + "/track.bin", 4 * F}}, found(sub_nfc + "/track.bin")},
        {"no name of that form: missing as the sheet names it", sheet(game_nfc),
         {{"\xE3\x82\xB1" + game_tail, 4 * F}}, failure(RipFailure::missing_file, game_nfc)},
        {"no folder of that form: missing as the sheet names it", sheet(sub_nfc + "/" + game_nfc),
         {{"\xE3\x82\xB5/" + game_nfc, 4 * F}}, failure(RipFailure::missing_file, sub_nfc + "/" + game_nfc)},
    });
}
#endif

// An absolute name that leads nowhere is tried again by its trailing parts below the sheet's
// folder, down to the bare file name. This serves sheets written on another machine. Relative
// names get no such second search.
TEST(CueSheets, AbsoluteNamesOfFilesKeptBesideTheSheet) {
    const auto sheet = [](const std::string& name) {
        return "FILE \"" + name + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    };
    const std::vector<Entry> beside = {{"game.bin", 6 * F}};
    const std::vector<Entry> in_bins = {{"bins/game.bin", 6 * F}};
    // The lengths differ, so 6 sectors show that bins/game.bin was picked and 7 would mean the
    // file beside the sheet.
    const std::vector<Entry> both = {{"bins/game.bin", 6 * F}, {"game.bin", 7 * F}};
    const std::string elsewhere = "/kadrix-no-such-folder/rips";  // absolute here, and missing
    // For D:\rips\x\bins\game.bin, the part bins/game.bin is tried before game.bin. A '..' ends
    // the usable parts: with bins\..\game.bin just game.bin is left, so the file in bins is not
    // found. A drive letter makes a path absolute only when a separator follows it, so
    // "D:game.bin" is looked up as a plain name. A Windows path found nowhere is reported as the
    // file beside the sheet, since it cannot be a path here.
    run_sheet_cases("game.cue", {
        {"a POSIX path from another machine", sheet(elsewhere + "/game.bin"), beside,
         track_at("game.bin", 0, 2352, 16, 6)},
        {"a POSIX path, in a folder below the sheet", sheet(elsewhere + "/Game/bins/game.bin"), in_bins,
         track_at("bins/game.bin", 0, 2352, 16, 6)},
        {"a Windows path, in a folder below the sheet", sheet("D:\\rips\\x\\bins\\game.bin"), in_bins,
         track_at("bins/game.bin", 0, 2352, 16, 6)},
        {"the longer trailing part first", sheet("D:\\rips\\x\\bins\\game.bin"), both,
         track_at("bins/game.bin", 0, 2352, 16, 6)},
        {"in the folder below, the name in another case", sheet("D:\\rips\\bins\\GAME.BIN"), in_bins,
         track_at("bins/game.bin", 0, 2352, 16, 6)},
        {"a '..' on the way: only the parts after it", sheet("D:\\rips\\bins\\..\\game.bin"), in_bins,
         failure(RipFailure::missing_file, "game.bin")},
        {"a UNC path, two folders below the sheet", sheet("\\\\server\\share\\Game\\disc\\bins\\game.bin"),
         {{"disc/bins/game.bin", 6 * F}}, track_at("disc/bins/game.bin", 0, 2352, 16, 6)},
        {"a drive letter and backslashes", sheet("D:\\ISO\\Game\\game.bin"), beside, track_at("game.bin", 0, 2352, 16, 6)},
        {"a drive letter and slashes", sheet("d:/ISO/game.bin"), beside, track_at("game.bin", 0, 2352, 16, 6)},
        {"a UNC path", sheet("\\\\server\\share\\rips\\game.bin"), beside, track_at("game.bin", 0, 2352, 16, 6)},
        {"in another case beside the sheet", sheet("D:\\ISO\\GAME.BIN"), beside, track_at("game.bin", 0, 2352, 16, 6)},
        {"missing both there and beside: the path beside the sheet is named", sheet("D:\\ISO\\game.bin"), {},
         failure(RipFailure::missing_file, "game.bin")},
        {"a relative name is not cut to its last component", sheet("ISO\\game.bin"), beside,
         failure(RipFailure::missing_file, "ISO/game.bin")},
        {"a drive-relative name is not absolute", sheet("D:game.bin"), beside,
         failure(RipFailure::missing_file, "D:game.bin")},
    });

    // Missing everywhere, a path absolute here is named as written.
    TempFolder folder;
    // The names expected in the table are relative to the sheet's folder. This one is not, so the
    // case stands apart.
    write_text(folder / "game.cue", sheet(elsewhere + "/bins/game.bin"));
    const RipError missing = located_failure(folder / "game.cue");
    EXPECT_EQ(missing.why, RipFailure::missing_file);
    EXPECT_EQ(missing.file, elsewhere + "/bins/game.bin");
}

// A UTF-8 sheet's name whose file was unpacked without converting its name
// from the Shift_JIS that the archive holds: found by that spelling.
TEST(CueSheets, Utf8NamesOfFilesKeptInShiftJisBytes) {
    // Shift_JIS spells these three characters in two bytes each, six in all where UTF-8 needs
    // nine. The second byte can fall in the ASCII range, as 0x51 and 0x5B do here, so such a name
    // cannot be treated as ASCII text byte by byte.
    const std::string game_utf8 = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", game_sjis = "\x83\x51\x81\x5B\x83\x80";  // ゲーム
    const std::string sub_utf8 = "\xE3\x82\xB5\xE3\x83\x96", sub_sjis = "\x83\x54\x83\x75";  // サブ
    // The first character is 0x83 0x5C in Shift_JIS, and 0x5C is also the backslash. Separators
    // therefore have to be recognised in the UTF-8 name, before it is converted; done afterwards,
    // this character would be split into two path components.
    const std::string soft_utf8 = "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88", soft_sjis = "\x83\x5C\x83\x74\x83\x67";  // ソフト
    const auto sheet = [](const std::string& name) {
        return "FILE \"" + name + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    };
    // With both spellings on disk the UTF-8 one wins, which 5 sectors show against 4. A folder
    // that bears the Shift_JIS name counts as no match, so the result is missing_file and not
    // not_a_regular_file. U+1F3AE has no Shift_JIS spelling, so there is no second name to try,
    // and the unrelated game.bin is not taken in its place. The Windows path combines two steps:
    // it is cut to its last component, and that is then found by its Shift_JIS bytes.
    run_sheet_cases("game.cue", {
        {"the file's name in Shift_JIS", sheet(game_utf8 + ".bin"), {{game_sjis + ".bin", 4 * F}},
         track_at(game_sjis + ".bin", 0, 2352, 16, 4)},
        {"its folder's too", sheet(sub_utf8 + "/" + game_utf8 + ".bin"), {{sub_sjis + "/" + game_sjis + ".bin", 4 * F}},
         track_at(sub_sjis + "/" + game_sjis + ".bin", 0, 2352, 16, 4)},
        {"the UTF-8 name first", sheet(game_utf8 + ".bin"), {{game_sjis + ".bin", 4 * F}, {game_utf8 + ".bin", 5 * F}},
         track_at(game_utf8 + ".bin", 0, 2352, 16, 5)},
        {"a character whose second byte is that of '\\'", sheet(soft_utf8 + ".bin"), {{soft_sjis + ".bin", 4 * F}},
         track_at(soft_sjis + ".bin", 0, 2352, 16, 4)},
        {"that character in a folder, a '\\' after it", sheet(soft_utf8 + "\\" + game_utf8 + ".bin"),
         {{soft_sjis + "/" + game_sjis + ".bin", 4 * F}}, track_at(soft_sjis + "/" + game_sjis + ".bin", 0, 2352, 16, 4)},
        {"in another ASCII case", sheet(game_utf8 + ".BIN"), {{game_sjis + ".bin", 4 * F}},
         track_at(game_sjis + ".bin", 0, 2352, 16, 4)},
        {"from a Windows path", sheet("D:\\" + game_utf8 + "\\" + game_utf8 + ".bin"), {{game_sjis + ".bin", 4 * F}},
         track_at(game_sjis + ".bin", 0, 2352, 16, 4)},
        {"a folder of that spelling is not taken", sheet(game_utf8 + ".bin"), {{game_sjis + ".bin", 0, Make::folder}},
         failure(RipFailure::missing_file, game_utf8 + ".bin")},
        {"a name Shift_JIS cannot spell", sheet("\xF0\x9F\x8E\xAE.bin"), {{"game.bin", 4 * F}},
         failure(RipFailure::missing_file, "\xF0\x9F\x8E\xAE.bin")},
    });
}

}  // namespace
