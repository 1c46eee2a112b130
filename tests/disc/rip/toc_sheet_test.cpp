// cdrdao's .toc sheets: the data tracks of every layout, files and sheets
// that cannot serve, and the reason of each refusal with its line.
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

#ifdef KADRIX_HAVE_UNICODE_FORMS
// A .toc of many DATAFILE parts, each a file of its own, named in one normal
// form and kept in the other, in a folder of many more names (in the other
// form too, none of them a part's): every part is found, by the bytes of the
// name it has in the folder, in both directions.
TEST(TocSheets, ManyPartsInTheOtherNormalFormAmongManyNames) {
    // Composed, this is the one code point U+30B2; decomposed, it is U+30B1 followed by the
    // combining mark U+3099. The two look alike but share no byte sequence as a whole, so a plain
    // comparison of names fails.
    const std::string ge_nfc = "\xE3\x82\xB2", ge_nfd = "\xE3\x82\xB1\xE3\x82\x99";  // ゲ
    // The same with U+00E9 against a plain e and the combining accent U+0301.
    const std::string e_nfc = "\xC3\xA9", e_nfd = "e\xCC\x81";                          // é
    // With the sheet itself, the folder holds 4401 names when the rip is located.
    constexpr int PARTS = 400, OTHER_NAMES = 4000;
    const auto part_name = [](const std::string& ge, const std::string& e, int part) {
        // The characters between the two variable ones have no decomposition, so only ge and e
        // differ between the forms. The space before caf also ends the \xA0 escape, which would
        // otherwise take in the c, a and f.
        return ge + "\xE3\x83\xBC\xE3\x83\xA0 caf" + e + " " + std::to_string(part) + ".iso";
    };
    // Each direction gets a fresh folder, so names of both forms never lie side by side.
    for (const bool sheet_composed : {true, false}) {
        SCOPED_TRACE(sheet_composed ? "the sheet composed, the files decomposed" : "the sheet decomposed, the files composed");
        const std::string& sheet_ge = sheet_composed ? ge_nfc : ge_nfd;
        const std::string& sheet_e = sheet_composed ? e_nfc : e_nfd;
        const std::string& file_ge = sheet_composed ? ge_nfd : ge_nfc;
        const std::string& file_e = sheet_composed ? e_nfd : e_nfc;
        TempFolder folder;
        for (int other = 0; other < OTHER_NAMES; ++other)
            write_text(folder / ("other " + part_name(file_ge, file_e, other)), "");
        std::string toc = "CD_ROM\nTRACK MODE1\n";
        for (int part = 0; part < PARTS; ++part) {
            // 2048 bytes are one MODE1 block, which is why each part below counts one sector.
            write_text(folder / part_name(file_ge, file_e, part), std::string(2048, static_cast<char>(part)));
            // The sheet spells the name in its own form, while the file above was created in the
            // other.
            toc += "DATAFILE \"" + part_name(sheet_ge, sheet_e, part) + "\"\n";
        }
        write_text(folder / "game.toc", toc);
        const RipOutcome rip = locate_rip(folder / "game.toc", host::host_files());
        ASSERT_TRUE(rip) << rip.error().why;
        // The count has to hold before the loop indexes the tracks.
        ASSERT_EQ(rip->tracks.size(), size_t{PARTS});
        for (int part = 0; part < PARTS; ++part) {
            const DataTrack& track = rip->tracks[static_cast<size_t>(part)];
            // The path must carry the bytes of the name in the folder, since the sheet's spelling
            // would not open the file where names are compared byte by byte.
            ASSERT_EQ(track.file, folder / part_name(file_ge, file_e, part)) << part;
            EXPECT_EQ(track.sectors, 1u);
            // All parts belong to one TRACK statement, so their blocks follow each other without a
            // gap and part 7 begins at sector 7.
            EXPECT_EQ(track.first_sector, static_cast<uint64_t>(part));
        }
    }
}
#endif

// The .toc of cdrdao read-cd --read-raw for a data track of `frames` frames
// followed by an audio track in the same file.
std::string read_cd_toc(const char* mode, uint32_t frames) {
    // The length goes into the ff field of mm:ss:ff as it is, so frames must stay below 75. For 20
    // frames the sheet says 00:00:20, and the audio begins at byte 20 * 2352 = 47040, right where
    // the data ends.
    return std::string("CD_ROM\n\n\n// Track 1\nTRACK ") + mode + "\nNO COPY\nDATAFILE \"data.bin\" 00:00:" +
           std::to_string(frames) + " // length in bytes: " + std::to_string(frames * F) +
           "\n\n\n// Track 2\nTRACK AUDIO\nNO COPY\nNO PRE_EMPHASIS\nTWO_CHANNEL_AUDIO\nFILE \"data.bin\" #" +
           std::to_string(frames * F) + " 0 00:04:00\nSTART 00:02:00\n";
}

// The TRACK mode decides frame size and user offset, and the statements after it decide where the
// track starts and how long it is. expect_located also demands first_sector 0, so the data track
// begins the disc's numbering even where audio comes before it.
TEST(TocSheets, DataTracksOfEveryLayout) {
    // make_entries leaves this file all zeros, so the layout can come from the sheet's mode only.
    // Its 400 frames exceed the lengths that the sheets state, which shows whether a length or the
    // file's end was used.
    const std::vector<Entry> data = {{"data.bin", 400 * F}};
    // Times count 75 frames a second: 00:04:00 is 300 frames, and START 00:02:00 skips 150 of
    // them, leaving 150. Offsets and plain lengths are bytes: #1764000 is frame 750 of 2352 bytes,
    // leaving 50 of 800, and 23360 is 10 frames of 2336. The 100 bytes after 30 whole blocks are
    // not counted. PREGAP and ZERO take no bytes from the file, so the track still starts at 0.
    run_sheet_cases("game.toc", {
        {"read-cd --read-raw of MODE1: the track ends where its length says", read_cd_toc("MODE1_RAW", 20), data,
         track_at("data.bin", 0, 2352, 16, 20)},
        {"MODE2_RAW", read_cd_toc("MODE2_RAW", 20), data, track_at("data.bin", 0, 2352, 24, 20)},
        {"read-cd without --read-raw: MODE1, 2048 bytes a block, to the file's end",
         "CD_ROM\nTRACK MODE1\nDATAFILE \"game.iso\"\n", {{"game.iso", 30 * 2048 + 100}},
         track_at("game.iso", 0, 2048, 0, 30)},
        {"MODE2_FORM1", "TRACK MODE2_FORM1\nDATAFILE \"game.iso\"\n", {{"game.iso", 30 * 2048}},
         track_at("game.iso", 0, 2048, 0, 30)},
        {"MODE2 and MODE2_FORM_MIX: after the subheader", "TRACK MODE2_FORM_MIX\nDATAFILE \"g.bin\" 23360\n",
         {{"g.bin", 40 * 2336}}, track_at("g.bin", 0, 2336, 8, 10)},
        {"a sub-channel after each raw frame", "TRACK MODE1_RAW RW_RAW\nDATAFILE \"g.bin\"\n", {{"g.bin", 9 * 2448}},
         track_at("g.bin", 0, 2448, 16, 9)},
        {"the data after an audio track, from a byte offset",
         "CD_ROM\nTRACK AUDIO\nFILE \"data.bin\" 0 00:10:00\nTRACK MODE1_RAW\nDATAFILE \"data.bin\" #1764000\n",
         {{"data.bin", 800 * F}}, track_at("data.bin", 750 * F, 2352, 16, 50)},
        {"START in the file: the pregap is stored",
         "TRACK MODE2_RAW\nDATAFILE \"data.bin\" 00:04:00\nSTART 00:02:00\n", data,
         track_at("data.bin", 150 * F, 2352, 24, 150)},
        {"PREGAP: zeros that no file holds", "TRACK MODE1_RAW\nPREGAP 00:02:00\nDATAFILE \"data.bin\" 00:01:00\n", data,
         track_at("data.bin", 0, 2352, 16, 75)},
        {"ZERO then START alone", "TRACK MODE1_RAW\nZERO MODE1_RAW 00:00:10\nSTART\nDATAFILE \"data.bin\" 23520\n", data,
         track_at("data.bin", 0, 2352, 16, 10)},
        {"DATAFILE in an audio track and FILE SWAP, as cdrdao allows them",
         "TRACK AUDIO\nDATAFILE \"data.bin\" 00:00:10\nFILE \"data.bin\" SWAP #0 0 100\n"
         "TRACK MODE1_RAW\nDATAFILE \"data.bin\" #23520 00:00:05\n", data, track_at("data.bin", 10 * F, 2352, 16, 5)},
        {"comments, CD-TEXT, flags, escapes and a name in a folder",
         "// made by hand\nCATALOG \"0000000000000\" CD_ROM_XA // the type\nCD_TEXT { LANGUAGE_MAP { 0 : EN }\n"
         "  LANGUAGE 0 { TITLE \"a \\\"b\\\" }\" GENRE { 0, 1, 2 } } }\nTRACK MODE2_RAW\nCOPY\nNO COPY\n"
         "CD_TEXT { LANGUAGE 0 { TITLE \"t\" } }\nDATAFILE \"sub/data.bin\"//no space\nINDEX 00:00:02\n",
         {{"sub/data.bin", 4 * F}}, track_at("sub/data.bin", 0, 2352, 24, 4)},
        {"a name that differs in case on disk", "TRACK MODE1_RAW\nDATAFILE \"DATA.BIN\"\n", data,
         track_at("data.bin", 0, 2352, 16, 400)},
    });
}

// A sheet that parses but whose file or tracks cannot be used gets a failure of its own, while one
// that breaks the grammar is malformed. Only the missing file and the entries that are no regular
// file are named in the error.
TEST(TocSheets, FilesAndSheetsThatCannotServe) {
    const auto malformed = failure(RipFailure::malformed);
    // 100 frames, 235200 bytes, so the offset 999999999 lies past the end.
    const std::vector<Entry> data = {{"data.bin", 100 * F}};
    // A sound sheet on its own: a case that adds a statement to it fails because of that
    // statement.
    const std::string track = "TRACK MODE1_RAW\nDATAFILE \"data.bin\"\n";
    // Limits to keep apart: START equal to the data's length (10 frames of 10) leaves an empty
    // track and is track_past_end, while START beyond it is malformed. Seconds end at 59 and
    // frames at 74. An offset past the end is track_past_end, but a length of 2^40 bytes is
    // refused as malformed before it is held against the file.
    run_sheet_cases("game.toc", {
        {"a missing file", track, {}, failure(RipFailure::missing_file, "data.bin")},
        {"a folder", track, {{"data.bin", 0, Make::folder}}, failure(RipFailure::not_a_regular_file, "data.bin")},
        {"a FIFO", track, {{"data.bin", 0, Make::fifo}}, failure(RipFailure::not_a_regular_file, "data.bin")},
        {"an offset past the end", "TRACK MODE1_RAW\nDATAFILE \"data.bin\" #999999999\n", data,
         failure(RipFailure::track_past_end)},
        {"START at the end of the data", "TRACK MODE1_RAW\nDATAFILE \"data.bin\" 00:00:10\nSTART 00:00:10\n", data,
         failure(RipFailure::track_past_end)},
        {"only audio", "CD_DA\nTRACK AUDIO\nFILE \"data.bin\" 0\n", data, failure(RipFailure::no_data_track)},
        {"MODE2_FORM2 holds no file system", "TRACK MODE2_FORM2\nDATAFILE \"data.bin\"\n", data,
         failure(RipFailure::no_data_track)},
        {"no track", "CD_ROM\n// nothing\n", data, failure(RipFailure::no_data_track)},
        {"MODE1 with a sub-channel: 2144 bytes a block", "TRACK MODE1 RW\nDATAFILE \"data.bin\"\n", data,
         failure(RipFailure::unknown_layout)},
        {"a NUL byte", track + std::string("\0", 1), data, malformed},
        {"an unknown keyword", track + "SOMETHING\n", data, malformed},
        {"keywords in lower case", "track MODE1_RAW\ndatafile \"data.bin\"\n", data, malformed},
        {"an unknown mode", "TRACK MODE3\nDATAFILE \"data.bin\"\n", data, malformed},
        {"a track statement before any TRACK", "DATAFILE \"data.bin\"\n" + track, data, malformed},
        {"a track without data", "TRACK MODE1_RAW\nNO COPY\n" + track, data, malformed},
        {"an unterminated string", "TRACK MODE1_RAW\nDATAFILE \"data.bin\n", data, malformed},
        {"an unterminated CD_TEXT block", "CD_TEXT { LANGUAGE 0 {\n" + track, data, malformed},
        {"a stray brace", "}\n" + track, data, malformed},
        {"60 seconds", "TRACK MODE1_RAW\nDATAFILE \"data.bin\" 00:60:00\n", data, malformed},
        {"75 frames", "TRACK MODE1_RAW\nDATAFILE \"data.bin\" 00:00:75\n", data, malformed},
        {"a length that is no number", "TRACK MODE1_RAW\nDATAFILE \"data.bin\" 12x\n", data, malformed},
        {"a length of 2^40 bytes", "TRACK MODE1_RAW\nDATAFILE \"data.bin\" 1099511627776\n", data, malformed},
        {"START twice", track + "START 00:00:01\nSTART 00:00:02\n", data, malformed},
        {"PREGAP after the data", track + "PREGAP 00:02:00\n", data, malformed},
        {"PREGAP in bytes", "TRACK MODE1_RAW\nPREGAP 352800\nDATAFILE \"data.bin\"\n", data, malformed},
        {"START past the data", "TRACK MODE1_RAW\nDATAFILE \"data.bin\" 00:00:10\nSTART 00:01:00\n", data, malformed},
        {"FILE without its start", "TRACK AUDIO\nFILE \"data.bin\"\n" + track, data, malformed},
        {"FILE in a data track", "TRACK MODE1_RAW\nFILE \"data.bin\" 23520 00:00:05\n", data, malformed},
        {"SILENCE in a data track", "TRACK MODE1_RAW\nSILENCE 00:01:00\nDATAFILE \"data.bin\"\n", data, malformed},
        {"an empty name", "TRACK MODE1_RAW\nDATAFILE \"\"\n", data, malformed},
        {"a time in quotes", track + "INDEX \"00:00:02\"\n", data, malformed},
    });
    std::string hundred_tracks;
    // Each audio track has its silence as data, so it is complete and only the number of tracks
    // can be at fault.
    for (int i = 0; i < 100; ++i) hundred_tracks += "TRACK AUDIO\nSILENCE 00:04:00\n";
    // The data track comes as number 101, past the limit of 99, so the sheet is refused although
    // that track alone would serve.
    run_sheet_cases("game.toc", {{"100 tracks", hundred_tracks + track, data, malformed}});
}

// What a .toc that cannot serve is refused for: the line of the statement and
// what that statement reads.
TEST(TocSheets, ReasonsNameTheLineAndWhatWasExpected) {
    struct Case {
        const char* what;
        std::string sheet;
        std::vector<Entry> entries;
        RipFailure why;
        // Counted from 1; 0 where the failure belongs to no statement, as in a sheet without a
        // TRACK.
        uint32_t line;
        std::string reason;
    };
    const std::vector<Entry> data = {{"data.bin", 100 * F}};
    const std::string track = "TRACK MODE1_RAW\nDATAFILE \"data.bin\"\n";
    const auto M = RipFailure::malformed;
    // Both a time out of range and a length that is no number end in this text, since the reason
    // gives the form of the statement and not the faulty word.
    const std::string datafile = "a malformed DATAFILE statement: it reads DATAFILE \"name\" [#offset] [length]";
    const std::vector<Case> cases = {
        {"an unknown keyword", "CD_ROM\r\n\r\n" + track + "SOMETHING\n", data, M, 5,
         "unknown keyword 'SOMETHING' (cdrdao reads its keywords in upper case)"},
        {"an unknown mode", "// by hand\nTRACK MODE3\n", data, M, 2,
         "a malformed TRACK statement: it reads TRACK mode [RW | RW_RAW], the mode one of AUDIO, MODE0, MODE1, "
         "MODE1_RAW, MODE2, MODE2_FORM1, MODE2_FORM2, MODE2_FORM_MIX, MODE2_RAW, at most 99 tracks"},
        {"a track statement before any TRACK", "DATAFILE \"data.bin\"\n" + track, data, M, 1, "DATAFILE before any TRACK"},
        {"a flag before any TRACK", "CD_ROM\nCOPY\n" + track, data, M, 2, "COPY before any TRACK"},
        {"75 frames", "TRACK MODE1_RAW\nDATAFILE \"data.bin\" 00:00:75\n", data, M, 2, datafile},
        {"a line count that passes CR line ends and a string", "CD_TEXT {\r LANGUAGE 0 { TITLE \"a\r\nb\" }\r}\r"
                                                                 "TRACK MODE1_RAW\rDATAFILE \"data.bin\" 12x\r",
         data, M, 6, datafile},
        {"START twice", track + "START 00:00:01\nSTART 00:00:02\n", data, M, 4,
         "a malformed START statement: it reads START [mm:ss:ff], once a track"},
        {"FILE in a data track", "TRACK MODE1_RAW\nFILE \"data.bin\" 23520 00:00:05\n", data, M, 2,
         "FILE belongs to audio tracks, and this track is MODE1_RAW: a data track takes DATAFILE for its file and ZERO "
         "for blocks of zeros"},
        {"SILENCE in a data track", "TRACK MODE1\nSILENCE 00:00:05\n", data, M, 2,
         "SILENCE belongs to audio tracks, and this track is MODE1: a data track takes DATAFILE for its file and ZERO "
         "for blocks of zeros"},
        {"a malformed FILE in an audio track", "TRACK AUDIO\nFILE \"data.bin\" x\n" + track, data, M, 2,
         "a malformed FILE statement: it reads FILE \"name\" [SWAP] [#offset] start [length], in an audio track"},
        {"a track without data", "TRACK MODE1_RAW\nNO COPY\n" + track, data, M, 1, "track 1 has no data"},
        {"a stray brace", "\n}\n" + track, data, M, 2, "a brace outside a CD_TEXT block"},
        {"a NUL byte", track + std::string("\0", 1), data, M, 3,
         "a NUL byte, which no text sheet holds (UTF-16 is read with its byte order mark only)"},
        {"START past the data", "TRACK MODE1_RAW\nDATAFILE \"data.bin\" 00:00:10\nSTART 00:01:00\n", data, M, 1,
         "the START of this track lies past its data"},
        {"a missing file", "CD_ROM\n" + track, {}, RipFailure::missing_file, 3, "DATAFILE names 'data.bin', which is missing"},
        {"no track", "CD_ROM\n", data, RipFailure::no_data_track, 0, "no data track: it has no TRACK statement"},
        {"only audio", "CD_DA\nTRACK AUDIO\nFILE \"data.bin\" 0\n", data, RipFailure::no_data_track, 2,
         "no data track: its one track is AUDIO"},
        {"audio and MODE2_FORM2", "CD_ROM_XA\nTRACK AUDIO\nFILE \"data.bin\" 0\nTRACK MODE2_FORM2\nZERO 00:00:10\n", data,
         RipFailure::no_data_track, 2, "no data track: its 2 tracks, the first on this line, are all AUDIO, MODE0 or MODE2_FORM2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        write_text(folder / "game.toc", c.sheet);
        make_entries(folder, c.entries);
        // expect_located does not look at the line and the reason, so the error itself is fetched.
        // Had the rip been found, this adds a failure and returns a stand-alone error, and the
        // checks below still run.
        const RipError error = located_failure(folder / "game.toc");
        EXPECT_EQ(error.why, c.why);
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.reason, c.reason);
    }
}

// One TRACK statement can give several entries in the rip, one for each stretch of a file, with
// first_sector keeping their places within the track.
TEST(TocSheets, DataInSeveralPartsIsReadAsOneTrack) {
    TempFolder folder;
    make_entries(folder, {{"a.bin", 10 * F}, {"b.bin", 5 * F}});
    // The first part is frames 1 to 8 of a.bin, as #2352 skips one frame. START drops two more,
    // leaving 6 sectors from frame 3 as sectors 0 to 5. ZERO takes sectors 6 to 8, which no file
    // holds and no entry covers, so b.bin begins at sector 9 with its 5 frames.
    write_text(folder / "game.toc", "TRACK MODE1_RAW\nDATAFILE \"a.bin\" #2352 00:00:08\nSTART 00:00:02\n"
                                    "ZERO 00:00:03\nDATAFILE \"b.bin\"\n");
    expect_tracks(folder / "game.toc", folder, {{"a.bin", 3 * F, 6, 0}, {"b.bin", 0, 5, 9}}, 0);
}

// Every sheet that toc2cue (Debian's cdrdao) converts must give the track that
// its cue sheet gives (a cue sheet's last track runs to its file's end, so
// these do too).
TEST(TocSheets, TheTrackThatToc2cueGives) {
    REQUIRE_TOOL("toc2cue");
    // A cue sheet states no lengths, so a data track there ends where the next track begins. The
    // audio therefore starts at the byte where the data's length ends: 1764000 + 75 * 2352 =
    // 1940400 in the third sheet, and 75 * 2352 = 176400 in the fifth.
    const std::vector<std::string> sheets = {
        read_cd_toc("MODE1_RAW", 20),
        read_cd_toc("MODE2_RAW", 33),
        "CD_ROM\nTRACK AUDIO\nFILE \"data.bin\" 0 00:10:00\nTRACK MODE1_RAW\nDATAFILE \"data.bin\" #1764000 00:01:00\n"
        "TRACK AUDIO\nFILE \"data.bin\" #1940400 0\nSTART 00:00:10\n",
        "TRACK MODE2_RAW\nDATAFILE \"data.bin\"\nSTART 00:02:00\n",  // the last track runs to the file's end
        "TRACK MODE1_RAW\nPREGAP 00:02:00\nDATAFILE \"data.bin\" 00:01:00\nTRACK AUDIO\nFILE \"data.bin\" #176400 0\n",
        "CD_ROM_XA\nTRACK MODE2_RAW\nDATAFILE \"data.bin\"\n",
    };
    for (const std::string& sheet : sheets) {
        SCOPED_TRACE(sheet);
        TempFolder folder;
        // 1000 frames reach past every offset and stated length in the sheets.
        make_entries(folder, {{"data.bin", 1000 * F}});
        write_text(folder / "game.toc", sheet);
        // The cd makes the relative names resolve in the case's folder. It happens in the child
        // shell, so the test's own working directory stays as it is, and a failed cd also gives a
        // non-zero status.
        const std::string command = "cd '" + folder.path.string() + "' && toc2cue game.toc game.cue >/dev/null 2>&1";
        // Without a converted sheet there is nothing to compare, so the test ends here.
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Both lookups expect exactly one track, which is why no sheet in the list splits its data
        // into parts.
        const DataTrack from_toc = located_track(folder / "game.toc");
        const DataTrack from_cue = located_track(folder / "game.cue");
        EXPECT_EQ(from_toc.file, from_cue.file);
        EXPECT_EQ(from_toc.start, from_cue.start);
        EXPECT_EQ(from_toc.frame_size, from_cue.frame_size);
        EXPECT_EQ(from_toc.user_offset, from_cue.user_offset);
        // The converted sheet is read only to be printed if the lengths differ, since its folder
        // belongs to this pass of the loop.
        const std::vector<uint8_t> cue = read_file(folder / "game.cue");
        EXPECT_EQ(from_toc.sectors, from_cue.sectors) << std::string(cue.begin(), cue.end());
    }
}

}  // namespace
