// How each way that a disc fails to open is worded: each fault once, each
// form of the argument with its own words.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "disc/disc_error.h"
#include "disc/folder_disc.h"
#include "disc/open_disc.h"
#include "support/files.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"

namespace {

// Compares the three parts of a Failure one by one with EXPECT rather than ASSERT, so a case with
// several wrong parts shows them all and the caller's loop still goes on to the next case.
void expect_same_failure(const Failure& got, const Failure& expected) {
    EXPECT_EQ(got.message, expected.message);
    EXPECT_EQ(got.subject, expected.subject);
    EXPECT_EQ(got.reason, expected.reason);
}

// Each fault as the run reports it: only a disc that cannot be read at all
// quotes the first archive; the others quote the file that failed.
TEST(DiscErrors, EachFaultIsWordedOnce) {
    // The missing_file case gives the bare name "Game.cue", and its reason is expected to quote
    // the absolute path while its subject stays as given. The path is built from the current
    // folder at run time, so the test does not depend on where it is started.
    const std::string full = (std::filesystem::current_path() / "Game.cue").string();
    struct Case {
        DiscError error;
        Failure expected;
    };
    // Where a case gives no third value (missing_file, not_regular, memory), the whole reason has
    // to come from disc_failure. The unsupported case gives only "Nero", which must come back
    // inside a full sentence. The memory case expects an empty subject, with the file named in the
    // reason instead.
    const std::vector<Case> cases = {
        {{DiscFault::unreadable, "game.cue", "malformed"}, {Message::open, "game.cue/EVEGRAPH.BIN", "malformed"}},
        {{DiscFault::missing_file, "Game.cue"},
         {Message::open, "Game.cue", "cannot open " + full + ": No such file or directory"}},
        {{DiscFault::not_regular, "/tmp/rips.iso"}, {Message::open, "/tmp/rips.iso", "/tmp/rips.iso is not a regular file"}},
        {{DiscFault::named_file, "/rips/track.bin", "a file it names is missing"},
         {Message::open, "/rips/track.bin", "a file it names is missing"}},
        {{DiscFault::unsupported, "game.nrg", "Nero"}, {Message::open, "game.nrg", "Nero images are not supported by this build"}},
        {{DiscFault::memory, "game.cue"}, {Message::memory, "", "out of memory reading game.cue"}},
    };
    for (const Case& c : cases) {
        // A mismatch is reported at a line inside expect_same_failure, which is the same for all
        // the cases, so the trace adds the file name. "game.cue" stands for two cases, which the
        // expected message tells apart.
        SCOPED_TRACE(c.error.file);
        expect_same_failure(disc_failure(c.error, "EVEGRAPH.BIN"), c.expected);
    }
}

// Each form of the argument that names a disc which cannot be opened, with
// real files: the fault that open_disc gives, worded as the run prints it.
TEST(DiscErrors, EachFormOfArgumentFailsWithItsOwnWords) {
    TempFolder folder;
    // A FIFO exists but is neither a regular file nor a folder. A plain blocking open of it for
    // reading waits for a writer, and none ever comes here, so its type has to be found out first
    // or the test hangs.
    ASSERT_EQ(mkfifo((folder / "fifo.iso").c_str(), 0600), 0);  // a folder of that name would be read as a folder
    // The sheet itself is well formed and track.bin is never written, so the fault falls on the
    // track and the expected subject is track.bin, not the sheet.
    write_text(folder / "game.cue", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    write_text(folder / "notes.cue", "not a cue sheet\n");
    // The length 8 is passed because the literal holds zero bytes: without it the string would end
    // at the first of them, after one byte.
    write_text(folder / "game.cdi", std::string(4096, '\0') + std::string("\x05\0\0\x80\0\0\0\0", 8));
    write_text(folder / "packed.cue", "FILE \"packed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    // Again an explicit length, as the text would otherwise stop after "ECM". packed.bin itself
    // must stay unwritten: both builds' expected words rest on only the .ecm file being there.
    write_text(folder / "packed.bin.ecm", std::string("ECM\0\x01\x02", 6));
    // This sheet names the missing track.bin too, yet the expected fault is the mode on its second
    // line, so the unknown mode must be reported ahead of the missing file.
    write_text(folder / "mode3.cue", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE3/2352\n    INDEX 01 00:00:00\n");
    write_text(folder / "empty.iso", "");
    write_text(folder / "notes.chd", "not a CHD image\n");
    write_text(folder / "notes.nrg", "not a Nero image\n");
    // MODE=3 stands on the fourth line, which is the line number the expected reason quotes.
    write_text(folder / "mode3.ccd", "[CloneCD]\r\nVersion=3\r\n[TRACK 1]\r\nMODE=3\r\nINDEX 1=0\r\n");
    // Sixteen characters of text and one more byte make the 17 bytes that the expected reason
    // counts.
    write_text(folder / "short.mds", "MEDIA DESCRIPTOR\x01");
    write_text(folder / "discs.m3u", "#EXTM3U\nmissing.cue\nmode3.cue\n");
    // Names longer than the system takes: one name of 5,000 characters (which
    // begins with a letter, yet names no drive), a path past PATH_MAX, and a
    // sheet that names a file of a 300-character name.
    const std::string long_name(5000, 'a');
    // Each added part has only nine letters, so no single name is too long and only the whole path
    // is, unlike long_name.
    std::string long_path = folder.path.string();
    while (long_path.size() <= 4096) long_path += "/abcdefghi";
    long_path += ".iso";
    // With its extension the name has 304 characters, more than the 255 bytes that Linux file
    // systems commonly allow, so the file could not be created. Only the sheet is written, under a
    // short name, so that it opens and the fault falls on the track.
    const std::string long_track = folder / (std::string(300, 'b') + ".bin");
    write_text(folder / "long.cue", "FILE \"" + std::string(300, 'b') + ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    const std::string too_long = ": the name is too long";
    struct Case {
        std::string argument;
        // Checked apart from the words, because many of the faults share Message::open.
        DiscFault fault;
        Failure expected;
    };
    // The / binds tighter than the +, so each path is joined before the text around it. long_name
    // is relative and its reason gains the current folder, while long_path is already absolute and
    // is quoted unchanged.
    std::vector<Case> cases = {
        {folder / "missing.cue", DiscFault::missing_file,
         {Message::open, folder / "missing.cue", "cannot open " + folder / "missing.cue" + ": No such file or directory"}},
        {folder / "fifo.iso", DiscFault::not_regular,
         {Message::open, folder / "fifo.iso", folder / "fifo.iso" + " is not a regular file"}},
        {folder / "game.cue", DiscFault::named_file,
         {Message::open, folder / "track.bin",
          folder / "game.cue" + " line 1: FILE names 'track.bin', which is missing (looked for " + folder / "track.bin" +
              ")"}},
        {long_name, DiscFault::name_too_long,
         {Message::open, long_name, "cannot open " + (std::filesystem::current_path() / long_name).string() + too_long}},
        {long_path, DiscFault::name_too_long, {Message::open, long_path, "cannot open " + long_path + too_long}},
        {folder / "long.cue", DiscFault::named_file,
         {Message::open, long_track,
          folder / "long.cue" + " line 1: FILE names '" + std::string(300, 'b') + ".bin" +
              "', which is too long a name (looked for " + long_track + ")"}},
        {folder / "notes.cue", DiscFault::unreadable,
         {Message::open, folder / "notes.cue/EVEGRAPH.BIN", folder / "notes.cue" + ": no data track: no line of it is a TRACK"}},
        {folder / "game.cdi", DiscFault::unreadable,
         {Message::open, folder / "game.cdi/EVEGRAPH.BIN",
          folder / "game.cdi" + " is a DiscJuggler image, which is not read; convert it to cue/bin or CHD"}},
#ifdef KADRIX_HAVE_ARCHIVES
        // The ECM file beside the sheet is unpacked for it: this one holds no record.
        {folder / "packed.cue", DiscFault::unreadable,
         {Message::open, folder / "packed.cue/EVEGRAPH.BIN",
          folder / "packed.bin.ecm" +
              ": member 'packed.bin': damaged: it ends before its end mark and EDC (cut short: copy it again)"}},
#else
        {folder / "packed.cue", DiscFault::named_file,
         {Message::open, folder / "packed.bin",
          folder / "packed.cue" + " line 1: FILE names 'packed.bin', which is missing (looked for " + folder / "packed.bin" +
              "); packed.bin.ecm beside it is ECM-packed, which this build does not read; unpack it first with ecm2bin"}},
#endif
        {folder / "mode3.cue", DiscFault::unreadable,
         {Message::open, folder / "mode3.cue/EVEGRAPH.BIN",
          folder / "mode3.cue" + " line 2: unknown track mode 'MODE3/2352' (AUDIO, MODE1/2048, MODE1/2352, MODE2/2336 "
                                 "or MODE2/2352 are read)"}},
        {folder / "empty.iso", DiscFault::unreadable,
         {Message::open, folder / "empty.iso/EVEGRAPH.BIN", folder / "empty.iso" + ": no known frame layout; it is empty"}},
#ifdef KADRIX_HAVE_CHD
        {folder / "notes.chd", DiscFault::unreadable,
         {Message::open, folder / "notes.chd/EVEGRAPH.BIN", folder / "notes.chd" + ": not a CHD v5 CD image"}},
#else
        {folder / "notes.chd", DiscFault::unsupported,
         {Message::open, folder / "notes.chd", "CHD images are not supported by this build"}},
#endif
        {folder / "mode3.ccd", DiscFault::unreadable,
         {Message::open, folder / "mode3.ccd/EVEGRAPH.BIN",
          folder / "mode3.ccd" + " line 4: MODE=3 in [TRACK 1] (0 audio, 1 MODE1 or 2 MODE2 are read)"}},
        {folder / "short.mds", DiscFault::unreadable,
         {Message::open, folder / "short.mds/EVEGRAPH.BIN",
          folder / "short.mds" + " at byte 0: the descriptor holds 17 bytes, fewer than its 88-byte header"}},
        {folder / "discs.m3u", DiscFault::unreadable,
         {Message::open, folder / "discs.m3u/EVEGRAPH.BIN",
          folder / "discs.m3u" + " line 2: missing.cue is missing (looked for " + folder / "missing.cue" + ")\n" +
              folder / "discs.m3u" + " line 3: mode3.cue: " + folder / "mode3.cue" +
              " line 2: unknown track mode 'MODE3/2352' (AUDIO, MODE1/2048, MODE1/2352, MODE2/2336 or MODE2/2352 are "
              "read)"}},
        {folder / "missing.m3u", DiscFault::missing_file,
         {Message::open, folder / "missing.m3u", "cannot open " + folder / "missing.m3u" + ": No such file or directory"}},
        {folder / "notes.nrg", DiscFault::unreadable,
         {Message::open, folder / "notes.nrg/EVEGRAPH.BIN",
          folder / "notes.nrg" + ": no Nero footer (NERO or NER5) at the end of the file: not a Nero image, or cut short"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const DiscOutcome disc = open_disc(c.argument, DiscSettings{1}, RUN_ARCHIVES);
        // An ASSERT, since error() is read next and a disc that opened has none to give; it ends
        // the test, leaving the later cases untried.
        ASSERT_FALSE(disc);
        EXPECT_EQ(disc.error().fault, c.fault);
        expect_same_failure(disc_failure(disc.error(), "EVEGRAPH.BIN"), c.expected);
    }
}

}  // namespace
