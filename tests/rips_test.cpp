// Rips read without libcdio: cue sheets, CloneCD and Alcohol descriptors, raw
// images, the data track reader and the ISO 9660 root lookup; then every
// sample rip of make_disc read back to the ISO image's sectors and the sample
// disc's archives.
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

namespace fs = std::filesystem;

// Stands outside the unnamed namespace because gtest prints values through argument-dependent
// lookup, which searches the namespace of RipFailure and does not look into an unnamed one. With
// it a failed comparison of two failures prints their phrases instead of a number or raw bytes.
std::ostream& operator<<(std::ostream& out, RipFailure failure) { return out << rip_failure_text(failure); }

namespace {

// Bytes of one raw CD frame, the unit in which cases give file sizes and offsets: 20 * F is a file
// of 20 raw sectors, 47040 bytes. Sheets with 2048- or 2336-byte frames spell their sizes out
// instead. Its 64-bit type makes each product with it 64 bits wide, as sizes and offsets are here.
constexpr uint64_t F = 2352;





// What a case puts beside its sheet.
// A WAVE file: CD audio whose data chunk holds `size` bytes, after its fmt
// chunk and a LIST chunk of odd length (padded to an even one).
enum class Make { file, folder, fifo, link_to_dev_zero, wave };
// One thing made in a case's temporary folder by make_entries. The defaults make the short form
// {"game.bin", 10 * F} a regular file, so a case spells out the kind only when it wants something
// else.
struct Entry {
    // Path relative to the case's folder. It may hold folders ("tracks/game.bin"), which are made
    // on the way, and any bytes a file name can have, such as Shift_JIS or decomposed UTF-8.
    std::string name;
    // For a file, its whole length. For a wave, the bytes of its data chunk alone, so the file on
    // disk is longer by its headers. Folders, FIFOs and links ignore it.
    uint64_t size = 0;
    Make make = Make::file;
};

// Makes the entries in the order given. It returns void because ASSERT_EQ needs that; a failed
// mkfifo ends only this function, and the calling test goes on with the entries made so far.
void make_entries(const TempFolder& folder, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        const fs::path path = folder.path / entry.name;
        // Makes "tracks" before "tracks/game.bin" is written. For a plain name the parent is the
        // temporary folder, which exists, and the call does nothing.
        fs::create_directories(path.parent_path());
        switch (entry.make) {
            case Make::file:
                // Created empty and then stretched, so the contents read as zeros and a file of
                // thousands of frames costs no writing. That serves sheet cases, where the layout
                // comes from the sheet and only the file's size matters; tests that look at
                // contents write real bytes.
                write_text(path.string(), "");
                fs::resize_file(path, entry.size);
                break;
            case Make::folder: fs::create_directory(path); break;
            // Opening a FIFO for reading blocks until a writer comes, and none comes here. Code
            // that opened it before checking its type would hang, which is what HangGuard turns
            // into an ended process.
            case Make::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
            // A name that looks like a file but leads to a device whose reads never end. Its type
            // has to be judged after following the link: the link itself says nothing about what
            // lies behind it.
            case Make::link_to_dev_zero: fs::create_symlink("/dev/zero", path); break;
            case Make::wave: {
                // Four bytes, lowest first, as RIFF stores its numbers: 44100 is 0xAC44 and
                // becomes 44 AC 00 00. Bits above the 32nd are dropped, so the sizes passed in
                // have to stay below 4 GiB.
                const auto le32 = [](uint64_t value) {
                    std::string bytes(4, '\0');
                    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
                    return bytes;
                };
                // Format 1 (PCM), 2 channels, 44100 samples a second, 176400 bytes a second, 4
                // bytes a sample pair, 16 bits a sample: 16 bytes in all. At 75 frames a second,
                // 176400 bytes make 2352 a frame, which is why the data chunk's length counts in
                // CD frames. The explicit length 4 keeps the NUL bytes that a plain literal would
                // end at.
                const std::string fmt = std::string("\x01\x00\x02\x00", 4) + le32(44100) + le32(44100 * 4) +
                                        std::string("\x04\x00\x10\x00", 4);
                // The chunk says 5 bytes but takes 6, since RIFF chunks begin at even offsets. A
                // reader that moves on by 5 lands on the padding byte and never sees the "data"
                // that follows.
                const std::string list = "LIST" + le32(5) + "INFOx" + std::string(1, '\0');
                // 50 bytes: "WAVE" (4), the fmt chunk (8 + 16), the LIST chunk (8 + 5 + 1) and the
                // data chunk's own header (8). The data size written here is the number that
                // sessions count their audio frames from.
                const std::string head = "WAVE" + std::string("fmt ") + le32(fmt.size()) + fmt + list + "data" +
                                         le32(entry.size);
                // The RIFF size counts what follows its own 8 bytes: the 50 of `head` and the
                // samples. The samples therefore begin at byte 58 of the file, and a length taken
                // from the whole file would be 58 bytes too long.
                write_text(path.string(), "RIFF" + le32(head.size() + entry.size) + head);
                // Appends entry.size zero bytes as the samples, by stretching the file from the
                // length it has with its headers.
                fs::resize_file(path, fs::file_size(path) + entry.size);
                break;
            }
        }
    }
}

// What locate_rip must give: the data track (file relative to the
// case's folder), or a failure and, for the failures that name a file, that
// file relative to the folder.
struct Expected {
    std::optional<RipFailure> failure;  // nothing when the track is found
    // For a found track, its data file; for a failure, the file that the failure names. Left empty
    // with a failure, it demands that the error names no file at all, so a malformed sheet may not
    // blame one.
    std::string file;
    // Byte offset of the track's first frame in its file, not a frame number or a disc address.
    uint64_t start = 0;
    // Bytes from one sector to the next, and where in each frame the 2048 user bytes begin: 16 in
    // a raw MODE1 frame (12 of sync, 4 of header), 24 in a raw MODE2 one (8 more of subheader), 8
    // in a 2336-byte frame and 0 in a 2048-byte one.
    uint32_t frame_size = 0, user_offset = 0;
    // Whole frames only: a file of 20 * F + 100 bytes gives 20.
    uint64_t sectors = 0;
};

// Expected value for a rip whose single data track is found. The empty optional in front is what
// sends expect_located to its comparison of the track's fields.
Expected track_at(const std::string& file, uint64_t start, uint32_t frame_size, uint32_t user_offset,
                  uint64_t sectors) {
    return {std::nullopt, file, start, frame_size, user_offset, sectors};
}
// Expected value for a rip that is refused. The zeros are never compared, because expect_located
// returns as soon as the failure and its file are checked.
Expected failure(RipFailure failure, const std::string& file = "") { return {failure, file, 0, 0, 0, 0}; }

// Locates `argument` and checks the outcome against `want`, either way. It suits rips of a single
// data track at disc sector 0 only; for several tracks or a later session see expect_tracks. A
// failed ASSERT leaves this function alone, so the caller's next case still runs.
void expect_located(const std::string& argument, const TempFolder& folder, const Expected& want) {
    const RipOutcome got = locate_rip(argument, host::host_files());
    if (want.failure) {
        // Has to stop here when a track was found: error() below is meaningful only for an outcome
        // that failed.
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().why, *want.failure);
        // want.file is relative and the error's path is full, so the folder is put in front. An
        // empty one is compared as "", since joining it would give the folder's path and hide an
        // error that names nothing.
        EXPECT_EQ(got.error().file, want.file.empty() ? "" : folder / want.file);
        return;
    }
    ASSERT_TRUE(got.ok()) << got.error().why;
    // Checked before tracks[0] is touched. A sheet with audio beside its data still gives one
    // entry here, because only data tracks are listed.
    ASSERT_EQ(got->tracks.size(), 1u);
    EXPECT_EQ(got->session_start, 0u);
    const DataTrack& track = got->tracks[0];
    EXPECT_EQ(track.file, folder / want.file);
    EXPECT_EQ(track.start, want.start);
    EXPECT_EQ(track.frame_size, want.frame_size);
    EXPECT_EQ(track.user_offset, want.user_offset);
    EXPECT_EQ(track.sectors, want.sectors);
    EXPECT_EQ(track.first_sector, 0u);
}

// The one track of a rip that must be found.
DataTrack located_track(const std::string& argument) {
    const RipOutcome got = locate_rip(argument, host::host_files());
    if (!got) {
        ADD_FAILURE() << argument << ": " << got.error().why;
        return {};
    }
    EXPECT_EQ(got->tracks.size(), 1u);
    // at() and not [], so a rip that is found but lists no tracks throws and fails the test
    // instead of reading past the vector.
    return got->tracks.at(0);
}

// The failure of a rip that must not be found.
RipError located_failure(const std::string& argument) {
    const RipOutcome got = locate_rip(argument, host::host_files());
    if (got) {
        ADD_FAILURE() << argument << " was found";
        return {RipFailure::unreadable};
    }
    return got.error();
}

// Ends the test process if a case blocks (opening a FIFO would).
struct HangGuard {
    // Thirty seconds for everything up to the end of the guard's scope. SIGALRM has no handler set
    // here, and its default action ends the process, so a blocked open shows up as a dead test
    // program and not as one that never returns.
    HangGuard() { alarm(30); }
    // Takes the pending alarm back, so that later tests are not killed by it. A process has a
    // single alarm: guards must not nest, since the end of the inner one would also disarm the
    // outer one.
    ~HangGuard() { alarm(0); }
};

// One sheet with the files beside it and what locate_rip must make of them. `what` is shown by
// SCOPED_TRACE with each failed check, and is the only thing that tells cases of one list apart in
// the output.
struct SheetCase {
    const char* what;
    std::string sheet;
    std::vector<Entry> entries;
    Expected expected;
};

// Runs each case through locate_rip in a temporary folder of its own, so that a file left by one
// case cannot satisfy the next. The sheet's name matters: its extension picks the format, and a
// .ccd finds its image by its own stem.
void run_sheet_cases(const std::string& sheet_name, const std::vector<SheetCase>& cases) {
    // One guard for the whole list: the 30 seconds are shared by its cases. A test that calls this
    // must not hold a guard of its own across the call.
    const HangGuard guard;
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        // The sheet is written before the entries, so an entry of the same name would replace it.
        write_text(folder / sheet_name, c.sheet);
        make_entries(folder, c.entries);
        expect_located(folder / sheet_name, folder, c.expected);
    }
}

const std::string ONE_TRACK = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";

// A time mm:ss:ff counts (mm * 60 + ss) * 75 + ff frames from the start of the FILE. So INDEX 01
// 00:12:00 is frame 900, and a file of 950 frames leaves 50 sectors. The track ends at the next
// track's INDEX 00 when it has one, else at the file's end: 00:01:00 ends it after 75 sectors
// although the file holds 500.
TEST(CueSheets, DataTracksOfEveryLayout) {
    // Where tracks of different frame sizes share a file, the bytes before a track count at the
    // size of the track they belong to: ten audio frames and then MODE1/2048 give a start of 10 *
    // 2352, not 10 * 2048. Lines with unknown words are passed over, and intro.wav, which lies
    // before the data in another FILE, is not even made: nothing needs its length when the sheet
    // has one session.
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

// A missing file and one that is no regular file are named in the error; a track that holds no
// whole frame is reported without a file. INDEX 01 00:01:00 is byte 176400, past the 23520 of the
// file. A file of 2351 bytes and a next track that begins at the same frame both leave zero
// sectors, and count as past the end as well.
TEST(CueSheets, FilesThatCannotServe) {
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

// Each sheet breaks one rule and is refused as a whole, even where an earlier part describes a
// usable data track: ONE_TRACK followed by a TRACK 03 is malformed, not a disc of one track. A
// sheet that breaks no rule but has no data track gets its own failure, so that text without a
// single keyword is not called malformed.
TEST(CueSheets, SheetsThatBreakTheFormat) {
    const auto malformed = failure(RipFailure::malformed);
    // Present and large enough in each case, so that a refusal can come from the sheet alone and
    // not from its file.
    const std::vector<Entry> file = {{"game.bin", 10 * F}};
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
    // Like SheetCase, but for the parts of the error that a user reads. The failure, the line and
    // the wording are compared exactly, so a change of wording in the parser has to be made here
    // too.
    struct Case {
        const char* what;
        std::string sheet;
        std::vector<Entry> entries;
        RipFailure why;
        // Counted from 1, with blank lines and remarks included and CR LF as a single line end. 0
        // means that no line can be blamed, as for a sheet without any TRACK.
        uint32_t line;
        std::string reason;
    };
    // Ten frames, so that only the two cases with entries of their own fail because of a file.
    const std::vector<Entry> file = {{"game.bin", 10 * F}};
    // The three pieces are one line each, which makes the expected line numbers easy to count. A
    // case also cuts this one: its first 8 characters are "  TRACK ", and with "2 MODE1/2352"
    // after them it becomes the line of track 2.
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
        TempFolder folder;
        write_text(folder / "game.cue", c.sheet);
        make_entries(folder, c.entries);
        // The full error is fetched, where expect_located would look only at the failure and the
        // file.
        const RipError error = located_failure(folder / "game.cue");
        EXPECT_EQ(error.why, c.why);
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.reason, c.reason);
    }
    // Kept out of the table because the reason quotes the full path of game.bin, which is known
    // only once the folder is made.
    TempFolder folder;
    write_text(folder / "game.cue", ONE_TRACK);
    make_entries(folder, {{"game.bin", 10}});
    const RipError past_end = located_failure(folder / "game.cue");
    EXPECT_EQ(past_end.line, 2u);
    // The `/` of TempFolder binds tighter than `+`, so the path is joined first and the words are
    // put around it.
    EXPECT_EQ(past_end.reason,
              "data track 01 begins at or past the end of " + folder / "game.bin" + ", which holds 10 bytes");
}

// Arguments and sheets at the edges of what is read at all: the size cap, text without any line
// end, an extension in capitals, and names that are no regular files. None of them may block or
// read without end.
TEST(CueSheets, HostileSizesAndArguments) {
    const HangGuard guard;
    TempFolder folder;
    // The folder and the FIFO carry the extension .cue, so that they are taken for sheets by name
    // and only their type can stop them.
    make_entries(folder, {{"game.bin", 4 * F}, {"folder.cue", 0, Make::folder}, {"fifo.cue", 0, Make::fifo}});
    // Padding that a sheet may carry, up to the cap and one byte past it.
    const std::string padding = "REM " + std::string(SHEET_SIZE_CAP - ONE_TRACK.size() - 5, 'x') + "\n";
    // "REM " and the line end are the 5 bytes taken off in the padding's length, so sheet and
    // padding together make exactly SHEET_SIZE_CAP bytes. The extra space in the next file is the
    // one byte too many, and adds nothing to the sheet's meaning.
    write_text(folder / "at-cap.cue", ONE_TRACK + padding);
    write_text(folder / "past-cap.cue", ONE_TRACK + padding + " ");
    // One unknown word that fills the sheet without a line end. It is skipped like other unknown
    // lines, and leaves a sheet without tracks.
    write_text(folder / "one-line.cue", std::string(SHEET_SIZE_CAP - 1, 'A'));
    write_text(folder / "GAME.CUE", ONE_TRACK);
    // Guards the arithmetic above: were the file a byte short, the two cases around the cap would
    // no longer test its edge.
    ASSERT_EQ(fs::file_size(folder / "at-cap.cue"), SHEET_SIZE_CAP);

    expect_located(folder / "at-cap.cue", folder, track_at("game.bin", 0, 2352, 16, 4));
    expect_located(folder / "past-cap.cue", folder, failure(RipFailure::too_large));
    expect_located(folder / "one-line.cue", folder, failure(RipFailure::no_data_track));
    expect_located(folder / "GAME.CUE", folder, track_at("game.bin", 0, 2352, 16, 4));
    // The argument itself cannot be read here, so the failure is `unreadable` and names no file;
    // missing_file is kept for files that a sheet names. The trailing slash in the last one asks
    // for a folder.
    for (const std::string& argument : {folder / "folder.cue", folder / "fifo.cue", folder / "none.cue",
                                        std::string("/dev/zero"), folder / "folder.cue/"}) {
        SCOPED_TRACE(argument);
        expect_located(argument, folder, failure(RipFailure::unreadable));
    }
}

// Three files that could be taken have three sizes: 9 frames in the current folder, 2 beside the
// first sheet, and none of that name beside the second. The sector count therefore shows which one
// was opened.
TEST(CueSheets, NamesResolveAgainstTheSheetsFolderNotTheCurrentOne) {
    TempFolder folder;
    make_entries(folder, {{"game.bin", 9 * F}, {"rip/game.bin", 2 * F}, {"rip2/other.bin", F}});
    write_text(folder / "rip/game.cue", ONE_TRACK);
    write_text(folder / "rip2/game.cue", ONE_TRACK);
    // The current folder belongs to the whole process, so it is put back at the end, before
    // TempFolder removes the folder that the test stands in. The checks in between are EXPECTs,
    // which do not leave the test early.
    const fs::path before = fs::current_path();
    fs::current_path(folder.path);
    const DataTrack track = located_track("rip/game.cue");
    // The path keeps the form of the argument: a relative sheet gives a relative data file and is
    // not turned into an absolute path.
    EXPECT_EQ(track.file, "rip/game.bin");
    EXPECT_EQ(track.sectors, 2u);
    const RipError error = located_failure("rip2/game.cue");
    EXPECT_EQ(error.why, RipFailure::missing_file);
    EXPECT_EQ(error.file, "rip2/game.bin");  // not ./game.bin, which exists
    fs::current_path(before);
}

// Looks at the parser alone, without any files: what it keeps of each FILE, TRACK, INDEX and gap
// before locate_rip turns them into byte offsets and disc addresses.
TEST(CueSheets, ParsedTracksIndexesAndGaps) {
    const auto parsed = parse_cue_sheet("FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n"
                                        " TRACK 02 AUDIO\n PREGAP 00:02:00\n INDEX 01 01:02:03\n POSTGAP 00:00:10\n"
                                        "FILE b.wav WAVE\n TRACK 03 AUDIO\n INDEX 00 00:00:00\n INDEX 01 00:02:00\n");
    ASSERT_TRUE(parsed.ok());
    const CueSheet& sheet = *parsed;
    ASSERT_EQ(sheet.files.size(), 2u);
    EXPECT_EQ(sheet.files[1].name, "b.wav");
    EXPECT_EQ(sheet.files[1].type, CueFileType::wave);
    ASSERT_EQ(sheet.tracks.size(), 3u);
    // 00:02:00 is 2 * 75 = 150 frames. Gaps are held apart from the indexes because no file stores
    // them.
    EXPECT_EQ(sheet.tracks[1].pregap, 150u);
    EXPECT_EQ(sheet.tracks[1].postgap, 10u);
    // 01:02:03 is 62 * 75 + 3 = 4653. The position is the one in the file: the 150 frames of
    // PREGAP before it are not added.
    EXPECT_EQ(sheet.tracks[1].indexes[0].frame, (60u + 2) * 75 + 3);
    // Each INDEX carries the number of the FILE it stands under, counted from 0, so 1 is b.wav.
    // This is what lets a track have INDEX 00 in one file and INDEX 01 in the next.
    EXPECT_EQ(sheet.tracks[2].indexes[1].file, 1u);
    EXPECT_EQ(sheet.tracks[2].indexes[1].frame, 150u);
}

// What a rip of several tracks must give: each track (file relative to the
// case's folder) and the session start.
struct TrackAt {
    // Relative to the case's folder, as in Expected.
    std::string file;
    // `start` is a byte offset in the file, while `first_sector` is an address on the disc. They
    // part as soon as a track does not begin its file or the disc: a pregap stored in the file
    // moves the start by 150 * F, and an earlier session moves only the address.
    uint64_t start, sectors, first_sector;
};

// For rips of several tracks, where the place of each on the disc is the point. Frame size and
// user offset are not compared here; the single-track cases cover them.
void expect_tracks(const std::string& argument, const TempFolder& folder, const std::vector<TrackAt>& want,
                   uint64_t session_start) {
    const RipOutcome got = locate_rip(argument, host::host_files());
    ASSERT_TRUE(got.ok()) << got.error().why << " " << got.error().file;
    EXPECT_EQ(got->session_start, session_start);
    // Compared first so that the loop below cannot index past the tracks found.
    ASSERT_EQ(got->tracks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i));
        EXPECT_EQ(got->tracks[i].file, folder / want[i].file);
        EXPECT_EQ(got->tracks[i].start, want[i].start);
        EXPECT_EQ(got->tracks[i].sectors, want[i].sectors);
        EXPECT_EQ(got->tracks[i].first_sector, want[i].first_sector);
    }
}

// A sheet whose tracks are checked with expect_tracks rather than expect_located, because its
// session start or number of data tracks may differ from 0 and 1.
struct SessionCase {
    const char* what;
    std::string sheet;
    std::vector<Entry> entries;
    // The data tracks only, in disc order. Audio tracks appear just through the frames they add
    // before the data.
    std::vector<TrackAt> tracks;
    // Disc address of the first track of the last session that has data. 0 when an audio session
    // alone follows the data.
    uint64_t session_start;
};

// The gap between the first two sessions that no file of one track each
// holds: lead-out and lead-in, and the pregap when the sheet gives none.
constexpr uint64_t GAP = 6750 + 4500;

// Where each session has its own file, the frames between them are in none and must be added. With
// 100 frames in a.bin, the second session's track begins at 100 + 6750 + 4500 + 150 = 11500,
// whether the 150 of pregap is stored in b.bin, written as PREGAP or left out. A pregap stored in
// the file also moves the start to byte 150 * F.
TEST(CueSheets, SessionsGiveEveryDataTrackByDiscAddress) {
    // The first session that most of the cases share: one MODE2 track alone in a.bin, which begins
    // the disc at address 0.
    const std::string session_1 = "REM SESSION 01\nFILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    // The third session begins at 11500 + 30 + 2250 + 4500 + 150 = 18430, the lead-out after the
    // second session being shorter. Audio files count in whole frames, so 50 * F + 7 bytes add 50.
    // A single file for all sessions holds the gap already: INDEX 01 01:00:00 is address 4500 and
    // nothing is added. Audio files after the last data track, such as d.bin, are left missing and
    // do not matter.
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
    // As in run_sheet_cases, each sheet has a folder of its own, so a.bin of one case cannot lend
    // its length to another.
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        write_text(folder / "game.cue", c.sheet);
        make_entries(folder, c.entries);
        expect_tracks(folder / "game.cue", folder, c.tracks, c.session_start);
    }
}

// A data track of a later session has an address only when the length of everything before it is
// known. So an audio file that is missing, or whose length cannot be told, fails the rip here,
// whereas a missing one after the data in a single session does no harm.
TEST(CueSheets, SessionsThatCannotBePlaced) {
    // A second session with its data in b.bin, appended to a first session of audio whose file
    // decides whether the address can be worked out.
    const std::string track_2 = "REM SESSION 02\nFILE \"b.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n";
    // The a.wav here is made as a plain file of zeros, not as Make::wave, so it has a WAVE's name
    // but no data chunk to count. SESSION counts as a keyword only as a whole word: "REM SESSIONS
    // 2" stays a remark, while "REM SESSION" without its number breaks the format.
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

// The sheet gives a full path, or one written with backslashes. The path must come out right
// whatever spelling of the sheet's own path is given on the command line.
TEST(CueSheets, AbsoluteAndBackslashedNames) {
    TempFolder folder;
    // 3 and 5 frames, so that the sector count tells the two files apart.
    make_entries(folder, {{"rips/m1.bin", 3 * F}, {"sheets/sub/track.bin", 5 * F}});
    const std::string absolute = folder / "rips/m1.bin";
    write_text(folder / "sheets/abs.cue",
               "FILE \"" + absolute + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    write_text(folder / "sheets/back.cue", "FILE \"sub\\track.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    write_text(folder / "sheets/upper.cue", "FILE \"sub\\TRACK.BIN\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    // Put back at the end of the test, before the temporary folder goes. Standing in "sheets" is
    // what allows the relative spellings below.
    const fs::path before = fs::current_path();
    fs::current_path(folder.path / "sheets");
    for (const char* sheet : {"abs.cue", "./abs.cue", "../sheets/abs.cue"}) {
        SCOPED_TRACE(sheet);
        const DataTrack track = located_track(sheet);
        EXPECT_EQ(track.file, absolute);  // as the sheet gives it, wherever the sheet is
        EXPECT_EQ(track.sectors, 3u);
    }
    // A backslash in the sheet becomes a slash in the path, and the "./" of the argument stays in
    // front, since the sheet's folder is taken as it was written.
    EXPECT_EQ(located_track("./back.cue").file, "./sub/track.bin");
    EXPECT_EQ(located_track("back.cue").sectors, 5u);
    EXPECT_EQ(located_track("upper.cue").file, "sub/track.bin") << "the case variant of the last name";
    // With the file gone from its absolute place and no copy below the sheet, the error still
    // names the path as the sheet gives it.
    fs::remove(folder / "rips/m1.bin");
    const RipError error = located_failure("./abs.cue");
    EXPECT_EQ(error.why, RipFailure::missing_file);
    EXPECT_EQ(error.file, absolute);
    // Has to come before `folder` is removed at the end of the scope, or the process would be left
    // standing in a deleted folder.
    fs::current_path(before);
}

#ifdef KADRIX_HAVE_UNICODE_FORMS
// A sheet names its file in one Unicode normal form and the file has the
// other: composed (NFC, as Linux and Windows tools write) or decomposed (NFD,
// as macOS and the zips made there keep names). The file is found when its
// name is missing as written and still missing in other ASCII case.
TEST(CueSheets, NamesInEitherUnicodeNormalForm) {
    // The same letter in two byte strings: one code point of 3 bytes, or the base letter and a
    // combining mark of 3 bytes each. A comparison of bytes finds them different, though they look
    // alike on the screen.
    const std::string ge_nfc = "\xE3\x82\xB2", ge_nfd = "\xE3\x82\xB1\xE3\x82\x99";  // ゲ, and ケ with its dakuten
    // Has no character that decomposes, so it is the same in both forms, and the two full names
    // differ in their first letter only.
    const std::string game_tail = "\xE3\x83\xBC\xE3\x83\xA0 (Japan).bin";           // ーム (Japan).bin
    const std::string game_nfc = ge_nfc + game_tail, game_nfd = ge_nfd + game_tail;
    const std::string e_nfc = "\xC3\xA9", e_nfd = "e\xCC\x81";                        // é
    const std::string sub_nfc = "\xE3\x82\xB5\xE3\x83\x96", sub_nfd = "\xE3\x82\xB5\xE3\x83\x95\xE3\x82\x99";  // サブ
    const auto sheet = [](const std::string& name) {
        return "FILE \"" + name + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    };
    // Every file to be found is 4 raw frames long, so a single shape of result serves all the
    // cases but the last two, which expect a missing file.
    const auto found = [](const std::string& file) { return track_at(file, 0, 2352, 16, 4); };
    // The steps are tried from near to far: two files that both need the other form are told apart
    // by case, and the one spelled in the sheet's case wins. The last two cases hold the base
    // letter without its mark, a different letter: it must not match, and the error then gives the
    // name in the sheet's own form.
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

// A .toc of many DATAFILE parts, each a file of its own, named in one normal
// form and kept in the other, in a folder of many more names (in the other
// form too, none of them a part's): every part is found, by the bytes of the
// name it has in the folder, in both directions.
TEST(TocSheets, ManyPartsInTheOtherNormalFormAmongManyNames) {
    // Guards the lookup at scale: 400 names to find among 4400, each needing the other form. It
    // checks the results and sets no time limit, but an approach that searched the whole folder
    // afresh for each part would make it slow.
    const std::string ge_nfc = "\xE3\x82\xB2", ge_nfd = "\xE3\x82\xB1\xE3\x82\x99";  // ゲ
    const std::string e_nfc = "\xC3\xA9", e_nfd = "e\xCC\x81";                          // é
    constexpr int PARTS = 400, OTHER_NAMES = 4000;
    // Both variable letters are in each name, one kana and one accented Latin, so that a part is
    // found only when both are brought to the other form.
    const auto part_name = [](const std::string& ge, const std::string& e, int part) {
        return ge + "\xE3\x83\xBC\xE3\x83\xA0 caf" + e + " " + std::to_string(part) + ".iso";
    };
    for (const bool sheet_composed : {true, false}) {
        SCOPED_TRACE(sheet_composed ? "the sheet composed, the files decomposed" : "the sheet decomposed, the files composed");
        const std::string& sheet_ge = sheet_composed ? ge_nfc : ge_nfd;
        const std::string& sheet_e = sheet_composed ? e_nfc : e_nfd;
        const std::string& file_ge = sheet_composed ? ge_nfd : ge_nfc;
        const std::string& file_e = sheet_composed ? e_nfd : e_nfc;
        TempFolder folder;
        // These names have the same shape with "other " in front and numbers that overlap the
        // parts' own. A match on the tail of a name, or on its number, would pick one of them.
        for (int other = 0; other < OTHER_NAMES; ++other)
            write_text(folder / ("other " + part_name(file_ge, file_e, other)), "");
        std::string toc = "CD_ROM\nTRACK MODE1\n";
        for (int part = 0; part < PARTS; ++part) {
            // 2048 bytes are exactly one MODE1 sector, which makes each part one sector long and
            // its disc address equal to its number. The fill byte repeats after 256 parts and is
            // not checked here.
            write_text(folder / part_name(file_ge, file_e, part), std::string(2048, static_cast<char>(part)));
            toc += "DATAFILE \"" + part_name(sheet_ge, sheet_e, part) + "\"\n";
        }
        write_text(folder / "game.toc", toc);
        const RipOutcome rip = locate_rip(folder / "game.toc", host::host_files());
        ASSERT_TRUE(rip) << rip.error().why;
        // One TRACK statement, but 400 entries: each DATAFILE becomes a DataTrack of its own,
        // since each lies in another file.
        ASSERT_EQ(rip->tracks.size(), size_t{PARTS});
        for (int part = 0; part < PARTS; ++part) {
            const DataTrack& track = rip->tracks[static_cast<size_t>(part)];
            // ASSERT stops at the first wrong part, which is enough to go by, instead of printing
            // up to 400 failures. The name expected is the one in the folder, by its bytes, and
            // not the one in the sheet.
            ASSERT_EQ(track.file, folder / part_name(file_ge, file_e, part)) << part;
            EXPECT_EQ(track.sectors, 1u);
            EXPECT_EQ(track.first_sector, static_cast<uint64_t>(part));
        }
    }
}
#endif

// Sheet text as Windows Notepad saves "Unicode" (UTF-16 LE) or "Unicode big
// endian": its byte order mark, then each code unit in that order.
std::string utf16(std::u16string_view text, bool little_endian) {
    // Both marks are the code point U+FEFF in the order of the text that follows. It goes in once
    // per call, so text joined from two calls needs the second mark cut off.
    std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

// The three kinds of sheet are read through the same decoding, so a name in UTF-16 must come out
// as the UTF-8 that the file system holds, and text that is no proper UTF-16 must be refused
// rather than read in part.
TEST(SheetText, Utf16SheetsWithTheirByteOrderMark) {
    // U+1F3AE lies beyond the 16-bit range and is stored as the pair D83C DFAE. Decoding each unit
    // by itself would give two broken characters instead of the four bytes F0 9F 8E AE below.
    const std::u16string cue = u"FILE \"\U0001F3AE \u30B2\u30FC\u30E0.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                               u"    INDEX 01 00:00:00\r\n";
    const std::string name = "\xF0\x9F\x8E\xAE \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.bin";  // the same name in UTF-8
    const std::vector<Entry> file = {{name, 4 * F}};
    const auto malformed = failure(RipFailure::malformed);
    // The case of the lone high surrogate joins a broken remark to a whole sheet, with substr(2)
    // taking off the second byte order mark. Its only fault lies in a line that carries nothing,
    // and the sheet is refused all the same.
    run_sheet_cases("game.cue", {
        {"UTF-16 LE, a name beyond the BMP and in kana", utf16(cue, true), file, track_at(name, 0, 2352, 16, 4)},
        {"UTF-16 BE", utf16(cue, false), file, track_at(name, 0, 2352, 16, 4)},
        {"UTF-8 with its byte order mark", "\xEF\xBB\xBF" + ONE_TRACK, {{"game.bin", 4 * F}},
         track_at("game.bin", 0, 2352, 16, 4)},
        {"UTF-16 LE of an odd number of bytes", utf16(cue, true) + "x", file, malformed},
        {"a high surrogate without its low one", utf16(u"REM \xD83C!\n", true) + utf16(cue, true).substr(2), file,
         malformed},
        {"a low surrogate alone", utf16(u"REM \xDFAE\n", false), file, malformed},
        {"a high surrogate ending the text", utf16(cue + u"\xD83C", true), file, malformed},
    });
    run_sheet_cases("game.toc", {
        {"a .toc in UTF-16 LE", utf16(u"CD_ROM\r\nTRACK MODE1\r\nDATAFILE \"game.iso\"\r\n", true),
         {{"game.iso", 30 * 2048}}, track_at("game.iso", 0, 2048, 0, 30)},
        {"a .toc with a UTF-8 byte order mark", "\xEF\xBB\xBF" "CD_ROM\nTRACK MODE1\nDATAFILE \"game.iso\"\n",
         {{"game.iso", 30 * 2048}}, track_at("game.iso", 0, 2048, 0, 30)},
    });
    // A .ccd names no image: Game.img comes from the sheet's own name, hence the capital in
    // "Game.ccd".
    run_sheet_cases("Game.ccd", {
        {"a .ccd in UTF-16 BE", utf16(u"[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n", false), {{"Game.img", 5 * F}},
         track_at("Game.img", 0, 2352, 16, 5)},
    });

    TempFolder folder;
    // The same faults again, now for their wording. The paths are part of the text, so these
    // cannot stand in the table above.
    write_text(folder / "odd.cue", utf16(cue, true) + "x");
    write_text(folder / "lone.cue", utf16(u"REM \xDFAE\n", false));
    EXPECT_EQ(located_failure(folder / "odd.cue").reason,
              folder / "odd.cue" + " is UTF-16 LE by its byte order mark but has an odd number of bytes");
    // Offsets are in bytes from the start of the file, counted from 0: 2 for the byte order mark
    // and 8 for the four units of "REM " put the lone surrogate at byte 10.
    EXPECT_EQ(located_failure(folder / "lone.cue").reason,
              folder / "lone.cue" + " is UTF-16 BE by its byte order mark but byte 10 begins a surrogate without its pair");
}

// Sheets often carry the full path of the machine that wrote them. When that path is missing here,
// its trailing parts are looked for below the sheet's folder, the longest first, down to the bare
// file name.
TEST(CueSheets, AbsoluteNamesOfFilesKeptBesideTheSheet) {
    const auto sheet = [](const std::string& name) {
        return "FILE \"" + name + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    };
    const std::vector<Entry> beside = {{"game.bin", 6 * F}};
    const std::vector<Entry> in_bins = {{"bins/game.bin", 6 * F}};
    // Both places filled with different sizes, 6 frames below and 7 beside the sheet, so that the
    // result shows which trailing part was tried first.
    const std::vector<Entry> both = {{"bins/game.bin", 6 * F}, {"game.bin", 7 * F}};
    const std::string elsewhere = "/kadrix-no-such-folder/rips";  // absolute here, and missing
    // For D:\rips\x\bins\game.bin, "bins/game.bin" is found before "game.bin". After a ".." only
    // what follows it is tried, so the copy in bins is not taken. Only absolute paths are cut this
    // way: ISO\game.bin and D:game.bin are relative names, and a game.bin beside the sheet does
    // not stand in for them.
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
    write_text(folder / "game.cue", sheet(elsewhere + "/bins/game.bin"));
    const RipError missing = located_failure(folder / "game.cue");
    EXPECT_EQ(missing.why, RipFailure::missing_file);
    EXPECT_EQ(missing.file, elsewhere + "/bins/game.bin");
}

// A UTF-8 sheet's name whose file was unpacked without converting its name
// from the Shift_JIS that the archive holds: found by that spelling.
TEST(CueSheets, Utf8NamesOfFilesKeptInShiftJisBytes) {
    // Three characters in both encodings: 9 bytes in UTF-8 and 6 in Shift_JIS. The names on disk
    // are written as raw bytes, as an unpacker that converts nothing would leave them.
    const std::string game_utf8 = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", game_sjis = "\x83\x51\x81\x5B\x83\x80";  // ゲーム
    const std::string sub_utf8 = "\xE3\x82\xB5\xE3\x83\x96", sub_sjis = "\x83\x54\x83\x75";  // サブ
    // The first character is 83 5C in Shift_JIS, and 5C is also the backslash. Splitting the path
    // after conversion would cut the character in two, so these names check that separators are
    // found in the UTF-8 text.
    const std::string soft_utf8 = "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88", soft_sjis = "\x83\x5C\x83\x74\x83\x67";  // ソフト
    const auto sheet = [](const std::string& name) {
        return "FILE \"" + name + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    };
    // A file that has the UTF-8 name wins over the Shift_JIS one: 5 sectors against 4. The other
    // spelling is taken only for a regular file, so a folder of that name leaves the data file
    // missing, and the error gives the name as the sheet spells it.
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

TEST(CloneCd, DataTracksAndFailures) {
    // Sections other than TRACK are passed over, even with values such as 0xa0 that a track's
    // address may not have. The data track ends at frame 40, the INDEX 0 of the audio track, and
    // not at its INDEX 1 of 190: the frames between are the audio's pregap.
    const std::string standard =
        "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=5\r\nSessions=1\r\n[Session 1]\r\nPreGapMode=1\r\n"
        "[Entry 0]\r\nSession=1\r\nPoint=0xa0\r\n[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n"
        "[TRACK 2]\r\nMODE=0\r\nINDEX 0=40\r\nINDEX 1=190\r\n";
    // Section and key names in lower case, which are read like the capitals. Joined to itself it
    // gives the sheet with the same track twice.
    const std::string mode2 = "[track 1]\nmode=2\nindex 1=0\n";
    const std::vector<Entry> image = {{"Game.img", 300 * F}};
    const auto malformed = failure(RipFailure::malformed);
    // Sections numbered beyond 99 are no tracks, so [TRACK 100] alone leaves a disc without a data
    // track rather than a broken sheet. The image's name may differ in case, but not in its
    // extension: Game.bin beside the sheet does not stand in for Game.img.
    run_sheet_cases("Game.ccd", {
        {"MODE1 then audio: the data track ends at the audio's INDEX 0", standard, image,
         track_at("Game.img", 0, 2352, 16, 40)},
        {"MODE2 alone, names in lower case", mode2, image, track_at("Game.img", 0, 2352, 24, 300)},
        {"the data track after audio",
         "[TRACK 1]\nMODE=0\nINDEX 1=0\n[TRACK 2]\nMODE=1\nINDEX 0=100\nINDEX 1=250\n", image,
         track_at("Game.img", 250 * F, 2352, 16, 50)},
        {"the image's name in another case", mode2, {{"GAME.IMG", 3 * F}}, track_at("GAME.IMG", 0, 2352, 24, 3)},
        {"a missing image", mode2, {{"Game.bin", 3 * F}}, failure(RipFailure::missing_file, "Game.img")},
        {"an image that is a folder", mode2, {{"Game.img", 0, Make::folder}},
         failure(RipFailure::not_a_regular_file, "Game.img")},
        {"INDEX 1 past the image's end", "[TRACK 1]\nMODE=1\nINDEX 1=300\n", image,
         failure(RipFailure::track_past_end)},
        {"only audio", "[TRACK 1]\nMODE=0\nINDEX 1=0\n", image, failure(RipFailure::no_data_track)},
        {"no track", "[CloneCD]\nVersion=3\n", image, failure(RipFailure::no_data_track)},
        {"TRACK 100 is no track", "[TRACK 100]\nMODE=1\nINDEX 1=0\n", image, failure(RipFailure::no_data_track)},
        {"a NUL byte", mode2 + std::string("\0", 1), image, malformed},
        {"MODE=3", "[TRACK 1]\nMODE=3\nINDEX 1=0\n", image, malformed},
        {"no INDEX 1", "[TRACK 1]\nMODE=1\nINDEX 0=0\n", image, malformed},
        {"no MODE", "[TRACK 1]\nINDEX 1=0\n", image, malformed},
        {"a track twice", mode2 + mode2, image, malformed},
        {"a section without its bracket", "[TRACK 1\nMODE=1\nINDEX 1=0\n", image, malformed},
        {"a negative address", "[TRACK 1]\nMODE=1\nINDEX 1=-150\n", image, malformed},
        {"an address that is no number", "[TRACK 1]\nMODE=1\nINDEX 1=0x10\n", image, malformed},
        {"a track that begins before the one it follows",
         "[TRACK 1]\nMODE=1\nINDEX 1=100\n[TRACK 2]\nMODE=0\nINDEX 1=50\n", image, malformed},
    });
}

// What a .ccd that cannot serve is refused for: the line of the key or of the
// section's header, and what the section lacks or the key should hold.
TEST(CloneCd, ReasonsNameTheLineAndWhatWasExpected) {
    struct Case {
        const char* what;
        std::string sheet;
        // The line of the key when its value is wrong, and the line of the section's header when a
        // key is lacking or the section as a whole is out of place.
        uint32_t line;
        std::string reason;
    };
    const std::string head = "[CloneCD]\r\nVersion=3\r\n[Entry 0]\r\nPoint=0xa0\r\n";
    const std::vector<Case> cases = {
        {"MODE=3", head + "[TRACK 1]\r\nMODE=3\r\nINDEX 1=0\r\n", 6, "MODE=3 in [TRACK 1] (0 audio, 1 MODE1 or 2 MODE2 are read)"},
        {"an address that is no number", "[TRACK 1]\nMODE=1\nINDEX 1=0x10\n", 3,
         "INDEX 1=0x10 in [TRACK 1], which is no disc address (a decimal number below 10000000)"},
        {"a negative address", "[TRACK 1]\nMODE=1\nINDEX 0=-150\nINDEX 1=0\n", 3,
         "INDEX 0=-150 in [TRACK 1], which is no disc address (a decimal number below 10000000)"},
        {"no MODE", head + "[TRACK 1]\nINDEX 1=0\n", 5, "[TRACK 1] has no MODE= (0 audio, 1 MODE1 or 2 MODE2)"},
        {"no INDEX 1", "[TRACK 1]\nMODE=1\nINDEX 0=0\n[TRACK 2]\nMODE=0\nINDEX 1=9\n", 1,
         "[TRACK 1] has no INDEX 1= (the disc address where the track begins)"},
        {"INDEX 0 after INDEX 1", "[TRACK 1]\nMODE=1\nINDEX 1=0\n\n[TRACK 2]\nMODE=0\nINDEX 0=90\nINDEX 1=80\n", 5,
         "[TRACK 2] has INDEX 0=90 after its INDEX 1=80"},
        {"a track twice", "[TRACK 1]\nMODE=1\nINDEX 1=0\n[track 1]\n", 4, "a second [TRACK 1] section"},
        {"a section without its bracket", "[CloneCD]\r[TRACK 1\rMODE=1\r", 2, "a section header without its closing ']'"},
        {"a track that begins before the one it follows",
         "[TRACK 2]\nMODE=0\nINDEX 1=50\n[TRACK 1]\nMODE=1\nINDEX 1=100\n", 1,
         "[TRACK 2] begins at address 50, before the INDEX 1=100 of [TRACK 1]"},
        {"a NUL byte", "[TRACK 1]\nMODE=1\nINDEX 1=0\n" + std::string("Flags=\0\n", 8), 4,
         "a NUL byte, which no text sheet holds (UTF-16 is read with its byte order mark only)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        write_text(folder / "Game.ccd", c.sheet);
        // The image is there and long enough for each case, so nothing but the sheet can fail.
        make_entries(folder, {{"Game.img", 300 * F}});
        const RipError error = located_failure(folder / "Game.ccd");
        EXPECT_EQ(error.why, RipFailure::malformed);
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.reason, c.reason);
        // The full sentence as the program prints it: the path, the line, then the reason.
        // RipError holds these apart, and rip_reason joins them.
        EXPECT_EQ(rip_reason(folder / "Game.ccd", error),
                  folder / "Game.ccd" + " line " + std::to_string(c.line) + ": " + c.reason);
    }
}

// The .toc of cdrdao read-cd --read-raw for a data track of `frames` frames
// followed by an audio track in the same file.
std::string read_cd_toc(const char* mode, uint32_t frames) {
    // `frames` goes into the frame field of a time as it stands, so it has to be below 75: 20
    // gives 00:00:20. The audio track begins where the data ends, at byte 20 * 2352 = 47040. The
    // remark after the length is part of the test, since it follows a statement on the same line.
    return std::string("CD_ROM\n\n\n// Track 1\nTRACK ") + mode + "\nNO COPY\nDATAFILE \"data.bin\" 00:00:" +
           std::to_string(frames) + " // length in bytes: " + std::to_string(frames * F) +
           "\n\n\n// Track 2\nTRACK AUDIO\nNO COPY\nNO PRE_EMPHASIS\nTWO_CHANNEL_AUDIO\nFILE \"data.bin\" #" +
           std::to_string(frames * F) + " 0 00:04:00\nSTART 00:02:00\n";
}

// A .toc can give a length as a time or in bytes, and an offset in bytes after '#'. #1764000 is
// 750 frames of 2352, the 10 seconds of audio before the data, and 23360 bytes are 10 blocks of
// 2336 out of the 40 in the file. Without a length the track runs to the end of its file.
TEST(TocSheets, DataTracksOfEveryLayout) {
    const std::vector<Entry> data = {{"data.bin", 400 * F}};
    // RW_RAW adds 96 bytes of sub-channel to each raw frame, which makes 2448, while the user
    // bytes stay at 16. START says how much of the track is pregap: with 300 frames and START
    // 00:02:00, the first 150 are skipped when the file stores them. PREGAP or ZERO blocks are in
    // no file, so the start there stays at byte 0.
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

// Unlike a cue sheet, where unknown lines are skipped, a .toc with an unknown keyword or one in
// lower case is malformed. Two near cases differ: a START equal to the data's length leaves no
// sector and is past the end, while a START beyond it contradicts the sheet itself and is
// malformed.
TEST(TocSheets, FilesAndSheetsThatCannotServe) {
    const auto malformed = failure(RipFailure::malformed);
    const std::vector<Entry> data = {{"data.bin", 100 * F}};
    // A whole data track in two lines, put after or before the faulty statement. Where it follows
    // the fault, it shows that a usable track later on does not save the sheet.
    const std::string track = "TRACK MODE1_RAW\nDATAFILE \"data.bin\"\n";
    // Some layouts are known but give no file system: MODE2_FORM2 counts as no data track, and
    // MODE1 with a sub-channel as an unknown layout, because its blocks of 2048 + 96 = 2144 bytes
    // are of no size that is read.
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
    // Each track has its SILENCE, so none fails for being without data and the count alone breaks
    // the sheet: a disc has 99 tracks at most, and the hundredth TRACK is one too many. The data
    // track comes after them all.
    for (int i = 0; i < 100; ++i) hundred_tracks += "TRACK AUDIO\nSILENCE 00:04:00\n";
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
        // The line where the faulty statement begins. For faults of a whole track, such as one
        // without data, it is the line of its TRACK, and 0 when there is no TRACK to point at.
        uint32_t line;
        std::string reason;
    };
    const std::vector<Entry> data = {{"data.bin", 100 * F}};
    const std::string track = "TRACK MODE1_RAW\nDATAFILE \"data.bin\"\n";
    const auto M = RipFailure::malformed;
    // The same text for a bad time and a bad byte length, since both are faults in how the
    // statement reads. It tells the user the form expected rather than which part was wrong.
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
        // Line and reason are compared as fields here; how they are joined with the path is
        // checked in the CloneCd and Alcohol tests.
        const RipError error = located_failure(folder / "game.toc");
        EXPECT_EQ(error.why, c.why);
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.reason, c.reason);
    }
}

// A track made of file data, zeros and more file data. The zeros are in no file but take room on
// the disc, so they leave a hole between the two parts.
TEST(TocSheets, DataInSeveralPartsIsReadAsOneTrack) {
    TempFolder folder;
    make_entries(folder, {{"a.bin", 10 * F}, {"b.bin", 5 * F}});
    // #2352 skips one frame of a.bin and 00:00:08 takes eight. START then drops the first two, so
    // the part begins at frame 3 with 6 sectors, at addresses 0 to 5. The three zero blocks are 6
    // to 8, and b.bin follows at 9 with its 5 sectors.
    write_text(folder / "game.toc", "TRACK MODE1_RAW\nDATAFILE \"a.bin\" #2352 00:00:08\nSTART 00:00:02\n"
                                    "ZERO 00:00:03\nDATAFILE \"b.bin\"\n");
    expect_tracks(folder / "game.toc", folder, {{"a.bin", 3 * F, 6, 0}, {"b.bin", 0, 5, 9}}, 0);
}

// Every sheet that toc2cue (Debian's cdrdao) converts must give the track that
// its cue sheet gives (a cue sheet's last track runs to its file's end, so
// these do too).
TEST(TocSheets, TheTrackThatToc2cueGives) {
    REQUIRE_TOOL("toc2cue");
    // #1940400 is frame 825: 750 of audio and 75 of data before it. Lengths given in the .toc end
    // at the next track's start, so that both sheets can agree on where the data ends.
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
        // 1000 frames are enough for the offsets and lengths in each of the sheets, whose largest
        // is frame 825.
        make_entries(folder, {{"data.bin", 1000 * F}});
        write_text(folder / "game.toc", sheet);
        // Runs in the folder so that the cue names data.bin as the .toc does, relative to itself.
        // The single quotes let the path hold spaces; a quote in the path would break the command.
        const std::string command = "cd '" + folder.path.string() + "' && toc2cue game.toc game.cue >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Both sheets lie in the same folder and name the same file, so the two results can be
        // compared field by field, paths included. Our reading of the .toc is thus checked against
        // another program's.
        const DataTrack from_toc = located_track(folder / "game.toc");
        const DataTrack from_cue = located_track(folder / "game.cue");
        EXPECT_EQ(from_toc.file, from_cue.file);
        EXPECT_EQ(from_toc.start, from_cue.start);
        EXPECT_EQ(from_toc.frame_size, from_cue.frame_size);
        EXPECT_EQ(from_toc.user_offset, from_cue.user_offset);
        const std::vector<uint8_t> cue = read_file(folder / "game.cue");
        // The text of the cue is printed with a failure, since its INDEX lines decide where its
        // data track ends.
        EXPECT_EQ(from_toc.sectors, from_cue.sectors) << std::string(cue.begin(), cue.end());
    }
}

// The descriptor of the sample Alcohol sets for a data track of `frames`
// frames, and its .mdf, in a folder.
struct AlcoholFixture {
    // Far fewer than the frames of the whole .mdf, so that a length taken from the file instead of
    // the descriptor shows at once.
    static constexpr uint32_t DATA_FRAMES = 20;
    TempFolder folder;
    // A valid descriptor, which the tests copy and then patch. Its name "*.mdf" stands for the
    // stem of the descriptor's own file, so the name that locate() writes it under decides which
    // .mdf is looked for.
    std::vector<uint8_t> mds = alcohol_descriptor(DATA_FRAMES, RawMode::mode1, 2352, "*.mdf");

    // As long as the data and the audio tracks after it together, made of zeros: a descriptor says
    // how its frames are laid out, so the contents play no part.
    AlcoholFixture() { make_entries(folder, {{"Game.mdf", mixed_mode_frames(DATA_FRAMES) * F}}); }

    // Writes over the descriptor of the same name from the call before, so one fixture serves a
    // row of variants. Under another name the earlier file stays beside it, which does no harm.
    RipOutcome locate(const std::vector<uint8_t>& descriptor, const std::string& name = "Game.mds") {
        write_bytes(folder / name, descriptor);
        return locate_rip(folder / name, host::host_files());
    }
    // The failure, or nothing when the track is found.
    std::optional<RipFailure> failure_of(const std::vector<uint8_t>& descriptor) {
        // Goes through locate() under the default name, so the .mdf it points at exists and a
        // failure comes from the descriptor's bytes.
        const RipOutcome got = locate(descriptor);
        if (got) return std::nullopt;
        return got.error().why;
    }
};

// Writes four bytes, lowest first, over those at `at`. It does not grow the vector: at + 4 must
// lie within it, so anything appended is pushed after the patch.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Offsets in the sample descriptor (see alcohol_descriptor): the session block
// at 0x58, six track blocks from 0x70 (tracks 1 to 3 are the last three).
constexpr size_t TRACK_1 = 0x70 + 3 * 80;

TEST(Alcohol, TheSampleDescriptorAndItsVariants) {
    AlcoholFixture alcohol;
    const std::string mdf = alcohol.folder / "Game.mdf";
    // The descriptor as it is made, to show that the fixture is valid. Without this the failures
    // in HostileDescriptors could come from the sample and not from each patch.
    RipOutcome got = alcohol.locate(alcohol.mds);
    ASSERT_TRUE(got.ok());
    DataTrack track = got->tracks.at(0);
    EXPECT_EQ(track.file, mdf);
    EXPECT_EQ(track.start, 0u);
    EXPECT_EQ(track.frame_size, 2352u);
    EXPECT_EQ(track.user_offset, 16u);
    EXPECT_EQ(track.sectors, AlcoholFixture::DATA_FRAMES);  // the extra block's length, not the whole .mdf

    // Names its file outright instead of by "*", so it finds Game.mdf although it is written as
    // Other.mds.
    const auto variant = alcohol_descriptor(AlcoholFixture::DATA_FRAMES, RawMode::mode2_form1, 2448, "Game.mdf");
    got = alcohol.locate(variant, "Other.mds");
    ASSERT_TRUE(got.ok());
    track = got->tracks.at(0);
    EXPECT_EQ(track.file, mdf);
    EXPECT_EQ(track.frame_size, 2448u);
    // 12 bytes of sync, 4 of header and 8 of subheader; the 96 extra bytes of a 2448-byte frame
    // come after the user data and do not move it.
    EXPECT_EQ(track.user_offset, 24u);

    // "*.mdf" is the descriptor's own stem.
    got = alcohol.locate(alcohol.mds, "Other.mds");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().why, RipFailure::missing_file);
    EXPECT_EQ(got.error().file, alcohol.folder / "Other.mdf");

    // A UTF-16 name, appended and pointed at by the footer.
    std::vector<uint8_t> wide = alcohol.mds;
    // The footer's offset is a 32-bit field, but its two low bytes are enough while the descriptor
    // is shorter than 64 KiB.
    const uint32_t footer = static_cast<uint32_t>(wide[TRACK_1 + 52] | wide[TRACK_1 + 53] << 8);
    // The footer's first field is the offset of the name. It is set to the present size before
    // anything is appended, which is exactly where the first unit of the new name will lie.
    put32(wide, footer, static_cast<uint32_t>(wide.size()));
    // The field after the offset says that the name has 16-bit units. Left at 0, the name would be
    // read as bytes and end at the zero half of its first letter.
    put32(wide, footer + 4, 1);
    for (const char16_t unit : std::u16string(u"G\u00e4me \U0001F4BF.mdf")) {
        wide.push_back(static_cast<uint8_t>(unit));
        wide.push_back(static_cast<uint8_t>(unit >> 8));
    }
    // The terminator is a whole zero unit, two bytes. HostileDescriptors checks that a name
    // without it is refused.
    wide.insert(wide.end(), {0, 0});
    // 30 frames, more than the 20 of the track, so the length again has to come from the
    // descriptor.
    make_entries(alcohol.folder, {{"G\xC3\xA4me \xF0\x9F\x92\xBF.mdf", 30 * F}});
    got = alcohol.locate(wide);
    ASSERT_TRUE(got.ok());
    track = got->tracks.at(0);
    EXPECT_EQ(track.file, alcohol.folder / "G\xC3\xA4me \xF0\x9F\x92\xBF.mdf");
    EXPECT_EQ(track.sectors, AlcoholFixture::DATA_FRAMES);

    // An .mdf shorter than the track: the file's end bounds it.
    fs::resize_file(mdf, 7 * F + 5);
    got = alcohol.locate(alcohol.mds);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->tracks.at(0).sectors, 7u);
}

TEST(Alcohol, HostileDescriptors) {
    AlcoholFixture alcohol;
    // One change to the valid sample: `width` bytes of `value`, lowest first, written at `at`. The
    // last two members have defaults, so that most cases can leave them out.
    struct Patch {
        const char* what;
        size_t at;
        uint32_t value;
        size_t width;
        // Different from malformed where the descriptor is sound but gives nothing to read: no
        // data track, a track that starts past the file, or more than a CD can hold.
        RipFailure expected;
        std::string reason{};  // after the descriptor's path, as standard error gives it; "" for the plain phrase
        std::function<void(std::vector<uint8_t>&)> grow{};  // before the patch
    };
    // The size of the unchanged sample. Each offset near it is chosen so that a block misses the
    // end by one byte: an 80-byte track block at size - 79, an 8-byte extra block at size - 7, a
    // 16-byte footer at size - 15.
    const uint32_t past_end = static_cast<uint32_t>(alcohol.mds.size());
    const std::string size = std::to_string(past_end);
    // The text passed in opens a parenthesis that this closes, so the two halves have to be
    // changed together.
    const auto beyond = [&size](const std::string& what) {
        return what + ") reach past the end of the descriptor, which holds " + size + " bytes";
    };
    const std::string no_name = "track 1's footer gives no file name that can be read (its name offset is out of "
                                "bounds, or the name is empty, unterminated or broken UTF-16)";
    // The bytes named in the reasons are those of the field at fault: track 1's block begins at
    // 0x70 + 240 = 352, so its extra block's offset is at 364, its frame size at 368, its file
    // count at 400 and its footer's offset at 404. Offset 0xFFFFFFF0 plus 24 is 8 in 32-bit
    // arithmetic, which would pass a check of the end; the sum needs more bits. The sample ends
    // with a 16-byte footer and the 6 bytes of "*.mdf" and its NUL.
    const std::vector<Patch> patches = {
        {"another signature", 0, 'm', 1, RipFailure::malformed, "at byte 0: no signature \"MEDIA DESCRIPTOR\""},
        {"version 2", 16, 2, 1, RipFailure::malformed, "at byte 16: major version 2 (1 is read)"},
        {"no sessions", 0x14, 0, 2, RipFailure::no_data_track},
        {"sessions past the end", 0x14, 40, 2, RipFailure::malformed,
         "at byte 80: " + beyond("the session blocks (40 of 24 bytes from byte 88")},
        {"session block past the end", 0x50, past_end, 4, RipFailure::malformed,
         "at byte 80: " + beyond("the session blocks (1 of 24 bytes from byte " + size)},
        {"session block far past the end", 0x50, 0xFFFFFFF0, 4, RipFailure::malformed,
         "at byte 80: " + beyond("the session blocks (1 of 24 bytes from byte 4294967280")},
        {"255 track blocks", 0x58 + 10, 255, 1, RipFailure::malformed,
         "at byte 108: " + beyond("the track blocks of session 1 (255 of 80 bytes from byte 112")},
        {"track blocks past the end", 0x58 + 20, past_end - 79, 4, RipFailure::malformed,
         "at byte 108: " + beyond("the track blocks of session 1 (6 of 80 bytes from byte " +
                                  std::to_string(past_end - 79))},
        {"extra block past the end", TRACK_1 + 12, past_end - 7, 4, RipFailure::malformed,
         "at byte 364: " + beyond("the extra block of track 1 (1 of 8 bytes from byte " + std::to_string(past_end - 7))},
        {"footer past the end", TRACK_1 + 52, past_end - 15, 4, RipFailure::malformed,
         "at byte " + std::to_string(past_end - 15) + ": " + no_name},
        {"no footer", TRACK_1 + 52, 0, 4, RipFailure::malformed, "at byte 404: track 1 has no footer (its offset is 0)"},
        {"no file", TRACK_1 + 48, 0, 4, RipFailure::malformed, "at byte 400: track 1 lies in no file (its file count is 0)"},
        {"name past the end", past_end - 16 - 6, past_end, 4, RipFailure::malformed,
         "at byte " + std::to_string(past_end - 22) + ": " + no_name},
        {"an unknown frame size", TRACK_1 + 16, 2000, 2, RipFailure::malformed,
         "at byte 368: track 1 has frames of 2000 bytes (2048, 2336, 2352 or 2448 are read)"},
        {"a MODE1 track of 2336-byte frames", TRACK_1 + 16, 2336, 2, RipFailure::no_data_track},
        {"track 1 audio", TRACK_1, 0xA9, 1, RipFailure::no_data_track},
        {"track 1 MODE2 form 2", TRACK_1, 0xAD, 1, RipFailure::no_data_track},
        {"start past the .mdf", TRACK_1 + 40, 0x7FFFFFFF, 4, RipFailure::track_past_end},
        {"start beyond 4 GiB", TRACK_1 + 44, 1, 4, RipFailure::track_past_end},
        {"100 sessions", 0x14, 100, 2, RipFailure::beyond_cd_limits, "at byte 20: more sessions or tracks than a CD holds",
         [](std::vector<uint8_t>& mds) { mds.resize(mds.size() + 100 * 24); }},
    };
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.what);
        std::vector<uint8_t> mds = alcohol.mds;
        // Room is made first, so that 100 session blocks do fit in the descriptor. Otherwise the
        // check of bounds would answer before the limit on sessions is reached.
        if (patch.grow) patch.grow(mds);
        for (size_t i = 0; i < patch.width; ++i) mds[patch.at + i] = static_cast<uint8_t>(patch.value >> (8 * i));
        const RipOutcome got = alcohol.locate(mds);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().why, patch.expected);
        const std::string descriptor = alcohol.folder / "Game.mds";
        // Where no reason is given, only the kind of failure is compared.
        if (!patch.reason.empty()) {
            EXPECT_EQ(rip_reason(descriptor, got.error()), descriptor + " " + patch.reason);
        }
    }
    // Every descriptor cut short: the name's terminator goes first, then the
    // footer, the blocks and the header.
    for (size_t size = 0; size < alcohol.mds.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        const std::vector<uint8_t> cut(alcohol.mds.begin(), alcohol.mds.begin() + static_cast<long>(size));
        EXPECT_NE(alcohol.failure_of(cut), std::nullopt);
    }
    // A UTF-16 name with a lone surrogate, and one without its terminator.
    for (const std::vector<uint8_t>& name : {std::vector<uint8_t>{'a', 0, 0x00, 0xD8, 'b', 0, 0, 0},
                                             std::vector<uint8_t>{'a', 0, 'b'}}) {
        std::vector<uint8_t> mds = alcohol.mds;
        const uint32_t footer = static_cast<uint32_t>(mds[TRACK_1 + 52] | mds[TRACK_1 + 53] << 8);
        // As in the test above: point the name at the end, mark it as 16-bit, and only then append
        // it.
        put32(mds, footer, static_cast<uint32_t>(mds.size()));
        put32(mds, footer + 4, 1);
        mds.insert(mds.end(), name.begin(), name.end());
        EXPECT_EQ(alcohol.failure_of(mds), RipFailure::malformed);
    }
}

// The first bytes of a raw image: frames of `frame_size` bytes, with the sync
// pattern at frames 0 and 16 and the mode byte in their headers.
std::vector<uint8_t> raw_head(uint32_t frame_size, uint8_t mode, bool sync_at_16 = true) {
    // Filled with 0x5A, not zeros, so that bytes which happen to be 0 cannot pass for a piece of
    // the sync pattern or for a mode.
    std::vector<uint8_t> head(RAW_HEAD_BYTES, 0x5A);
    // Two frames are marked, since the distance between them is what tells 2352 from 2448. The
    // pattern at frame 0 lies in the same place for both, and by itself settles nothing.
    for (const size_t frame : {size_t{0}, size_t{16}}) {
        if (frame == 16 && !sync_at_16) continue;
        // The last byte written is the mode byte of frame 16, at 16 * 2448 + 15 = 39183 for the
        // larger frame. RAW_HEAD_BYTES has to be above that.
        uint8_t* at = head.data() + frame * frame_size;
        // The sync pattern is a zero, ten bytes of FF and a zero. Three bytes of address follow,
        // left as filler here, and byte 15 is the mode.
        at[0] = at[11] = 0;
        std::memset(at + 1, 0xFF, 10);
        at[15] = mode;
    }
    return head;
}

std::vector<uint8_t> cooked_head(uint32_t frame_size, uint32_t user_offset) {
    std::vector<uint8_t> head(RAW_HEAD_BYTES, 0);
    // Sector 16 is where an ISO 9660 volume begins its descriptors: the type 1, then "CD001".
    // Frames without sync are known by this alone. The literal is split because "\x01CD001" would
    // read C, D and the digits as part of the hexadecimal escape.
    std::memcpy(head.data() + 16 * frame_size + user_offset, "\x01" "CD001", 6);
    return head;
}

// The detection is given a buffer and a length, without any file. Raw frames are told by the sync
// pattern and the mode, the others by the volume descriptor where a given frame size would put it.
TEST(RawImages, LayoutFromTheFirstFrames) {
    struct Case {
        const char* what;
        std::vector<uint8_t> head;
        // May be smaller than `head`, which then plays a file cut short. The bytes beyond it are
        // still in the vector and would give the layout away if the length were not kept.
        size_t size;  // bytes of head that the file holds
        bool found;
        uint32_t frame_size, user_offset;
    };
    const size_t all = RAW_HEAD_BYTES;
    // The mode byte of frame 16 is byte 16 * 2352 + 15 = 37647, so 37648 bytes are just enough and
    // 37647 are not. The zeros and the sync at frame 0 alone must not be taken for an image, since
    // other data can begin like that.
    const std::vector<Case> cases = {
        {"2352 MODE1", raw_head(2352, 1), all, true, 2352, 16},
        {"2352 MODE2", raw_head(2352, 2), all, true, 2352, 24},
        {"2448 MODE1", raw_head(2448, 1), all, true, 2448, 16},
        {"2448 MODE2", raw_head(2448, 2), all, true, 2448, 24},
        {"2352 ending just after the header of frame 16", raw_head(2352, 1), 16 * 2352 + 16, true, 2352, 16},
        {"2048", cooked_head(2048, 0), all, true, 2048, 0},
        {"2336", cooked_head(2336, 8), all, true, 2336, 8},
        {"zeros", std::vector<uint8_t>(all, 0), all, false, 0, 0},
        {"sync at frame 0 only", raw_head(2352, 1, false), all, false, 0, 0},
        {"mode 0 (audio) in frame 16", raw_head(2352, 0), all, false, 0, 0},
        {"mode 3", raw_head(2448, 3), all, false, 0, 0},
        {"2352 cut before frame 16's mode byte", raw_head(2352, 1), 16 * 2352 + 15, false, 0, 0},
        {"2048 cut inside its volume descriptor", cooked_head(2048, 0), 16 * 2048 + 5, false, 0, 0},
        {"CD001 one byte off", cooked_head(2048, 1), all, false, 0, 0},
        {"nothing", {}, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = detect_raw_layout(c.head.data(), c.size);
        ASSERT_EQ(layout.has_value(), c.found);
        if (!c.found) continue;
        EXPECT_EQ(layout->frame_size, c.frame_size);
        EXPECT_EQ(layout->user_offset, c.user_offset);
    }
}

// Two kinds of failure for raw images: a regular file that is read but fits no layout, and a name
// that cannot be read as a file at all. The extensions are those of images, so each name gets as
// far as being opened.
TEST(RawImages, FilesThatAreNoImages) {
    const HangGuard guard;
    TempFolder folder;
    make_entries(folder, {{"empty.iso", 0}, {"folder.bin", 0, Make::folder}, {"fifo.img", 0, Make::fifo},
                          {"zero.mdf", 0, Make::link_to_dev_zero}});
    write_text(folder / "notes.bin", "not a disc\n");
    // The error's `file` stays empty here too: the file at fault is the argument itself.
    for (const char* name : {"empty.iso", "notes.bin"}) expect_located(folder / name, folder, failure(RipFailure::unknown_layout));
    for (const char* name : {"folder.bin", "fifo.img", "zero.mdf", "missing.iso"})
        expect_located(folder / name, folder, failure(RipFailure::unreadable));
}

// The full path of a program on PATH, or "" when it is not installed.
std::string installed_tool(const std::string& name) {
    // getenv gives a null pointer when PATH is not set; it is read as an empty list, and no tool
    // is then found.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    // Takes the first folder of PATH that has the program, as a shell would. Empty parts, which a
    // shell reads as the current folder, are passed over.
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return folder + "/" + name;
    return "";
}

// Packs `file` of `folder` with a real archiver; false when it is not installed.
bool pack_with(const std::string& tool, const std::vector<std::string>& args, const TempFolder& folder) {
    // False from here means that the cases of this tool are to be left out. A tool that runs but
    // fails also gives false, and marks the test as failed besides.
    const std::string program = installed_tool(tool);
    if (program.empty()) return false;
    const RunResult run = run_program(program, args, folder.path.string());
    EXPECT_EQ(run.status, 0) << tool << ": " << run.errors;
    return run.status == 0;
}

// Bytes of a form whose tools run on Windows only: its magic, then filler.
std::string with_magic(std::string magic) { return magic + std::string(4096, '\x5A'); }

// DiscJuggler's last 8 bytes: its version word, then the offset of its header.
std::string discjuggler(uint8_t version_low) {
    // The version word is stored lowest byte first, so version_low 4 gives 04 00 00 80, or
    // 0x80000004. The zeros before it stand for the image's data: this form is known by its end
    // and not by its beginning.
    return std::string(4096, '\0') + std::string{static_cast<char>(version_low), 0, 0, '\x80'} + std::string(4, '\x10');
}

// Each file is refused with the same failure, unknown_layout, and the reason says what it is and
// what to do. The form is told by the file's bytes where it has a magic, and by the extension
// where the bytes say nothing.
TEST(UnreadForms, FilesOfFormsThatAreNotReadAreNamedWithWhatToDo) {
    for (const char* tool : {"gzip", "zip", "7zz"}) REQUIRE_TOOL(tool);
    TempFolder folder;
    write_text(folder / "game.bin", "not a disc, but what an archive holds\n");
    // -k keeps game.bin, which the next two archivers still have to pack and which is itself the
    // last case of the table.
    const bool gzip = pack_with("gzip", {"-k", "game.bin"}, folder);
    const bool zip = pack_with("zip", {"-q", "game.zip", "game.bin"}, folder);
    const bool seven = pack_with("7zz", {"a", "-bd", "-bso0", "game.7z", "game.bin"}, folder);
    // The same gzip stream under the name of a raw image, to show that its bytes are looked at and
    // not only its extension.
    if (gzip) fs::copy_file(folder / "game.bin.gz", folder / "gzip-named.bin");
    write_text(folder / "game.ecm", with_magic(std::string("ECM\0", 4)));
    write_text(folder / "game.isz", with_magic("IsZ!"));
    write_text(folder / "game.daa", with_magic(std::string("DAA\0\0\0\0\0", 8)));
    write_text(folder / "game.b6t", with_magic("BWT5 STREAM SIGN"));
    // Its contents hold no magic, so only the extension can name the form. cut.cdi below is the
    // same for DiscJuggler.
    write_text(folder / "game.b5t", "too short for its magic");
    write_text(folder / "game.mdx", with_magic("MEDIA DESCRIPTOR"));
    write_text(folder / "v4.cdi", discjuggler(0x04));
    // Versions 4 and 6 are known, under .cdi or any other extension. 7 is not, and with .dat
    // giving no hint, v7.dat is described by its first bytes, which are zeros.
    write_text(folder / "v6.dat", discjuggler(0x06));
    write_text(folder / "v7.dat", discjuggler(0x07));
    write_text(folder / "cut.cdi", "DiscJuggler image cut short");
    struct Case {
        std::string file;
        bool made;             // by a tool that is installed, or by hand
        std::string reason;    // after the path; "" for none
    };
    const std::string convert = ", which is not read; convert it to cue/bin or CHD";
    // An archive is read as the disc, never as a track.
    const auto packed = [](const std::string& advice) {
#ifdef KADRIX_HAVE_ARCHIVES
        (void)advice;
        return std::string(", which is read only when given as the disc");
#else
        return ", which this build does not read; " + advice;
#endif
    };
    // For files of no known form, the first 8 bytes are shown in hexadecimal: 6e 6f 74 20 61 20 64
    // 69 is "not a di", the start of game.bin.
    const std::vector<Case> cases = {
        {"game.bin.gz", gzip, " is gzip-compressed" + packed("unpack it first")},
        {"gzip-named.bin", gzip, " is gzip-compressed" + packed("unpack it first")},
        {"game.zip", zip, " is a ZIP archive" + packed("unpack it first")},
        {"game.7z", seven, " is a 7-Zip archive" + packed("unpack it first")},
        {"game.ecm", true, " is ECM-packed" + packed("unpack it first with ecm2bin")},
        {"game.isz", true, " is an UltraISO compressed image, which is not read; convert it to ISO with UltraISO first"},
        {"game.daa", true, " is a PowerISO image, which is not read; convert it to ISO with PowerISO first"},
        {"game.b6t", true, " is a BlindWrite image" + convert},
        {"game.b5t", true, " is a BlindWrite image" + convert},
        {"game.mdx", true, " is an Alcohol MDX image, which is not read; convert it to MDS/MDF, cue/bin or CHD"},
        {"v4.cdi", true, " is a DiscJuggler image" + convert},
        {"v6.dat", true, " is a DiscJuggler image" + convert},
        {"cut.cdi", true, " is a DiscJuggler image" + convert},
        {"v7.dat", true, ": no known frame layout; its first bytes are 00 00 00 00 00 00 00 00 ..., of no form known here"},
        {"game.bin", true, ": no known frame layout; its first bytes are 6e 6f 74 20 61 20 64 69 ..., of no form known here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.made) continue;  // its archiver is not installed
        const RipError error = located_failure(folder / c.file);
        EXPECT_EQ(error.why, RipFailure::unknown_layout);
        // Here the path is part of the reason itself, where the reasons of a sheet leave it to
        // rip_reason to put in front.
        EXPECT_EQ(error.reason, folder / c.file + c.reason);
    }
}

// A file of no frame layout and of no form the program names otherwise is
// told by what its first bytes are: the streams and archives that tools here
// write, the forms no tool here writes by their magic, anything else in hex.
TEST(UnreadForms, FilesOfNoKnownFormAreToldByTheirFirstBytes) {
    TempFolder folder;
    // Longer than the 8 bytes that are shown, so the reason ends them with "...". It is also what
    // the archivers below pack.
    write_text(folder / "data.bin", "sixteen bytes..." + std::string(4000, 'x'));
    // -k keeps data.bin for the tools that follow. zstd and tar leave their input in place without
    // being told.
    const bool xz = pack_with("xz", {"-k", "data.bin"}, folder);
    const bool bzip2 = pack_with("bzip2", {"-k", "data.bin"}, folder);
    const bool zstd = pack_with("zstd", {"-q", "data.bin"}, folder);
    const bool tar = pack_with("tar", {"cf", "data.tar", "data.bin"}, folder);
    write_text(folder / "rar.iso", with_magic(std::string("Rar!\x1A\x07\x01\x00", 8)));  // RAR 5's signature
    // A CHD is read by its extension, so one named .iso ends up here, and the reason gives the
    // cure.
    write_text(folder / "chd.iso", with_magic("MComprHD"));
    write_text(folder / "empty.iso", "");
    // Three bytes, fewer than are shown at most: all of them are printed, without the "..." that
    // says there is more.
    write_text(folder / "short.iso", "abc");
    struct Case {
        std::string file;
        bool made;
        std::string reason;  // after "<path>: no known frame layout; "
    };
    const std::vector<Case> cases = {
        {"data.bin.xz", xz, "its first bytes are those of an xz stream"},
        {"data.bin.bz2", bzip2, "its first bytes are those of a bzip2 stream"},
        {"data.bin.zst", zstd, "its first bytes are those of a zstd stream"},
        {"data.tar", tar, "its first bytes are those of a tar archive"},
        {"rar.iso", true, "its first bytes are those of a RAR archive"},
        {"chd.iso", true, "its first bytes are those of a CHD image (give it the extension .chd)"},
        {"empty.iso", true, "it is empty"},
        {"short.iso", true, "its first bytes are 61 62 63, of no form known here"},
        {"data.bin", true, "its first bytes are 73 69 78 74 65 65 6e 20 ..., of no form known here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.made) continue;  // its tool is not installed
        const RipError error = located_failure(folder / c.file);
        EXPECT_EQ(error.why, RipFailure::unknown_layout);
        EXPECT_EQ(error.reason, folder / c.file + ": no known frame layout; " + c.reason);
    }
}

// The sheet's file is missing, but a packed copy with a further extension lies beside it. The
// failure stays missing_file, and a note in addition tells the user how to use the copy.
TEST(UnreadForms, AMissingFileWhosePackedCopyLiesBesideIt) {
    struct Case {
        const char* what;
        std::string packed;  // beside the sheet
        std::string bytes;
        // True only when the copy's bytes bear out its extension: a .gz that holds plain text gets
        // no note, since unpacking it would fail. A copy of another name is not looked at either.
        bool noted;          // the note says how to read it
    };
    const std::vector<Case> cases = {
        {"ECM-packed", "game.bin.ecm", with_magic(std::string("ECM\0", 4)), true},
        {"a .gz that is no gzip", "game.bin.gz", "plain text", false},
        {"nothing beside it", "other.bin.ecm", with_magic(std::string("ECM\0", 4)), false},
    };
#ifdef KADRIX_HAVE_ARCHIVES
    // Takes the folder because the note quotes the full path to give instead, and each case has a
    // folder of its own.
    const auto ecm_note = [](const TempFolder& folder) {
        return "game.bin.ecm beside it is ECM-packed, which is read when given as the disc: give " +
               folder / "game.bin.ecm" + " instead";
    };
#else
    const auto ecm_note = [](const TempFolder&) {
        return std::string("game.bin.ecm beside it is ECM-packed, which this build does not read; unpack it first with ecm2bin");
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        write_text(folder / "game.cue", ONE_TRACK);
        write_text(folder / c.packed, c.bytes);
        const RipError error = located_failure(folder / "game.cue");
        EXPECT_EQ(error.why, RipFailure::missing_file);
        EXPECT_EQ(error.note, c.noted ? ecm_note(folder) : "");
    }
    TempFolder folder;
    write_text(folder / "game.cue", ONE_TRACK);
    write_text(folder / "game.bin", "packed by gzip\n");
    REQUIRE_TOOL("gzip");
    // Run without -k, gzip replaces game.bin by game.bin.gz, and this is what makes the sheet's
    // file go missing. ASSERT, because without the copy there would be no note to compare.
    ASSERT_TRUE(pack_with("gzip", {"game.bin"}, folder));
#ifdef KADRIX_HAVE_ARCHIVES
    EXPECT_EQ(located_failure(folder / "game.cue").note,
              "game.bin.gz beside it is gzip-compressed, which is read when given as the disc: give " + folder / "game.bin.gz" +
                  " instead");
#else
    EXPECT_EQ(located_failure(folder / "game.cue").note,
              "game.bin.gz beside it is gzip-compressed, which this build does not read; unpack it first");
#endif
}

// Which file to take when the user gives a folder that holds an image. Sheets and whole images
// count; .bin, .img and .mdf do not, since they are data that a sheet describes and a folder can
// hold many.
TEST(ImageForms, TheDiscImageThatAFolderHolds) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        // The bare name in the folder, not a path. Empty when nothing serves, which is also the
        // answer for a folder that does not exist.
        std::string found;
    };
    // The order is by bytes and not by alphabet: 'O' is 4F and 'a' is 61, so Other.chd comes
    // before a.TOC and b.iso, whatever order the folder lists them in. A folder called A.cue would
    // come first by name, and is passed over for being no file.
    const std::vector<Case> cases = {
        {"a cue among its tracks", {{"Game (Track 1).bin", 10}, {"Game.cue", 10}, {"Game (Track 2).bin", 10}}, "Game.cue"},
        {"the first by byte order", {{"b.iso", 10}, {"Other.chd", 10}, {"a.TOC", 10}}, "Other.chd"},
        {"data files alone", {{"Game.bin", 10}, {"Game.img", 10}, {"Game.mdf", 10}}, ""},
        {"a folder of an image's name", {{"A.cue", 0, Make::folder}, {"b.nrg", 10}}, "b.nrg"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        make_entries(folder, c.entries);
        EXPECT_EQ(disc_image_in_folder(folder.path.string()), c.found);
        EXPECT_EQ(disc_image_in_folder(folder.path.string() + "/"), c.found);
    }
    EXPECT_EQ(disc_image_in_folder("/nonexistent-folder"), "");
}

// A file of `frames` frames of `frame_size` bytes whose user bytes say which
// sector they are (byte k of sector s is (s * 7 + k) % 251), everything else 0xEE.
// Frames of sector s holding the bytes (s * 7 + k) % 251, k = 0 to 2047: raw
// frames as a disc has them (raw_image.h, with their EDC and parity; MODE1 at
// user offset 16, MODE2 form 1 at 24 and in 2336-byte frames), or the user
// bytes alone; 0xEE in `lead` and in the subchannel of 2448-byte frames.
std::vector<uint8_t> numbered_frames(uint64_t frames, uint32_t frame_size, uint32_t user_offset, size_t lead = 0) {
    // `lead` bytes come before frame 0, for tracks that do not begin their file. The fill of 0xEE
    // stays wherever no frame data is written, so a reader that is off by some bytes picks up
    // values that holds_sector rejects.
    std::vector<uint8_t> bytes(lead + frames * frame_size, 0xEE);
    std::vector<uint8_t> user(USER_BYTES), raw(RAW_FRAME);
    for (uint64_t s = 0; s < frames; ++s) {
        // Sector 5 begins 35, 36, 37. As 251 is prime and 7 is no multiple of it, two sectors have
        // the same bytes only when their numbers differ by a multiple of 251. Tests here use 70
        // sectors at most, so each is recognised without doubt.
        for (uint32_t k = 0; k < USER_BYTES; ++k) user[k] = static_cast<uint8_t>((s * 7 + k) % 251);
        uint8_t* const frame = bytes.data() + lead + s * frame_size;
        // Frames of user bytes alone need no sync, header or parity, so framing is skipped.
        if (frame_size == USER_BYTES) {
            std::memcpy(frame, user.data(), USER_BYTES);
            continue;
        }
        // The user offset stands in for the mode: 16 means MODE1, anything else here (24 or 8)
        // means MODE2 form 1.
        frame_data_sector(user.data(), static_cast<uint32_t>(s), user_offset == 16 ? RawMode::mode1 : RawMode::mode2_form1,
                          raw.data());
        // A 2336-byte frame is a raw one without its first 16 bytes, the sync and the header. That
        // moves the user bytes from 24 to 8. For 2448-byte frames the whole raw frame is copied,
        // and the 96 bytes after it keep the 0xEE.
        const uint32_t cut = frame_size == MODE2_FRAME_BYTES ? RAW_FRAME - MODE2_FRAME_BYTES : 0;
        std::memcpy(frame, raw.data() + cut, RAW_FRAME - cut);
    }
    return bytes;
}

bool holds_sector(const uint8_t* user, uint64_t sector) {
    // The same formula as in numbered_frames; the two must change together. All the user bytes are
    // compared, so a sector that is right at its start but runs into the next frame fails.
    for (uint32_t k = 0; k < USER_BYTES; ++k)
        if (user[k] != static_cast<uint8_t>((sector * 7 + k) % 251)) return false;
    return true;
}

// The sectors that can be read are the smaller of what the track says and of the whole frames in
// the file. 1000 sectors claimed with 70 in the file give 70, and 33 claimed give 33 though 70 are
// there.
TEST(TrackReader, ReadsRunsOfSectorsAndStopsAtTheEnds) {
    TempFolder folder;
    struct Case {
        const char* what;
        uint32_t frame_size, user_offset;
        size_t lead;         // bytes before sector 0
        uint64_t frames;     // whole frames in the file after `lead`
        uint64_t sectors;    // as the track says
        uint64_t readable;
    };
    const std::vector<Case> cases = {
        {"2352 MODE1, half a frame at the end", 2352, 16, 0, 70, 1000, 70},
        {"2448 MODE2 after 1000 bytes", 2448, 24, 1000, 70, 1000, 70},
        {"2336", 2336, 8, 0, 40, 1000, 40},
        {"2048, read straight", 2048, 0, 4096, 70, 1000, 70},
        {"the track ends before the file", 2352, 16, 0, 70, 33, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = numbered_frames(c.frames, c.frame_size, c.user_offset, c.lead);
        // Half a frame more at the end, of 0xEE. It must not count as a sector, whatever the frame
        // size.
        bytes.resize(bytes.size() + c.frame_size / 2, 0xEE);
        write_bytes(folder / "track", bytes);
        TrackReader reader;
        ASSERT_TRUE(reader.open({folder / "track", c.lead, c.frame_size, c.user_offset, c.sectors}, host::host_files()));
        EXPECT_EQ(reader.sectors(), c.readable);

        // Room for the 5 sectors beyond the end that are asked for below, so that a reader which
        // returned too many would fail the count and not write outside the buffer.
        std::vector<uint8_t> dest((c.readable + 5) * USER_BYTES);
        ASSERT_EQ(reader.read_sectors(0, c.readable + 5, dest.data()), c.readable);  // more than the run buffer
        for (uint64_t s = 0; s < c.readable; ++s) ASSERT_TRUE(holds_sector(dest.data() + s * USER_BYTES, s)) << s;
        // Ten are asked for from two before the end: a read that runs over gives what there is and
        // says how many.
        ASSERT_EQ(reader.read_sectors(c.readable - 2, 10, dest.data()), 2u);
        EXPECT_TRUE(holds_sector(dest.data() + USER_BYTES, c.readable - 1));
        EXPECT_EQ(reader.read_sectors(c.readable, 1, dest.data()), 0u);
        // The largest sector number there is: adding the count of 1 wraps round to 0, so a check
        // of the form sector + count <= sectors would let it through.
        EXPECT_EQ(reader.read_sectors(~uint64_t{0}, 1, dest.data()), 0u);
        EXPECT_TRUE(reader.read_sector(5, dest.data()));
        EXPECT_TRUE(holds_sector(dest.data(), 5));
    }
}

// open() has to look at the type of the file before it reads from it, for the FIFO blocks and the
// device never ends. The guard ends the process if it does not.
TEST(TrackReader, RefusesWhatIsNoRegularFileWithoutBlocking) {
    const HangGuard guard;
    TempFolder folder;
    make_entries(folder, {{"folder", 0, Make::folder}, {"fifo", 0, Make::fifo}, {"file", 10 * F}});
    // One reader is reused for all the cases: after a refused open it must report no sectors, and
    // after a good one it must forget what the file before gave.
    TrackReader reader;
    for (const std::string& path : {folder / "folder", folder / "fifo", std::string("/dev/zero"), folder / "missing"}) {
        EXPECT_FALSE(reader.open({path, 0, 2352, 16, 10}, host::host_files())) << path;
        EXPECT_EQ(reader.sectors(), 0u);
    }
    EXPECT_FALSE(reader.open({folder / "file", 0, 2000, 0, 10}, host::host_files()));   // no such frame size
    EXPECT_FALSE(reader.open({folder / "file", 0, 2352, 400, 10}, host::host_files()));  // user bytes past the frame
    // 304 + 2048 = 2352, so the user bytes end exactly with the frame: the largest offset that
    // fits, against the 400 refused before it.
    ASSERT_TRUE(reader.open({folder / "file", 0, 2352, 304, 10}, host::host_files()));
    EXPECT_EQ(reader.sectors(), 10u);
    ASSERT_TRUE(reader.open({folder / "file", 100 * F, 2352, 16, 10}, host::host_files()));  // starts past the end
    EXPECT_EQ(reader.sectors(), 0u);
}

// RipReader takes disc addresses and finds the track that holds each. A single read may pass from
// one track into the next when their addresses meet, even between files of different frame sizes.
TEST(RipReader, NumbersRunAcrossTracksAndStopAtGaps) {
    TempFolder folder;
    // Track a: sectors 0..9 of its file as disc sectors 100..109; track b: sectors
    // 10..14 of its own file as 110..114; track c after a gap, 200..202.
    write_bytes(folder / "a", numbered_frames(10, 2352, 16));
    // 15 sectors in the file, of which the track uses the last five: its start is byte 10 * 2048.
    // A reader that forgot the start would give sectors 0 to 4.
    write_bytes(folder / "b", numbered_frames(15, 2048, 0));
    write_bytes(folder / "c", numbered_frames(3, 2336, 8));
    RipTracks rip;
    rip.tracks = {{folder / "a", 0, 2352, 16, 10, 100}, {folder / "b", 10 * 2048, 2048, 0, 5, 110},
                  {folder / "c", 0, 2336, 8, 3, 200}};
    RipReader reader;
    // Nothing returned means that all the files were opened; otherwise the path of the one that
    // failed comes back, as the last check shows.
    ASSERT_EQ(reader.open(rip.tracks, host::host_files()), std::nullopt);
    std::vector<uint8_t> dest(20 * USER_BYTES);
    // 105 to 109 come from a and 110 to 114 from b. Address 115 is in no track, so 10 of the 20
    // are read.
    ASSERT_EQ(reader.read_sectors(105, 20, dest.data()), 10u) << "through a into b, up to the gap";
    for (uint64_t s = 0; s < 5; ++s) EXPECT_TRUE(holds_sector(dest.data() + s * USER_BYTES, 5 + s));
    for (uint64_t s = 0; s < 5; ++s) EXPECT_TRUE(holds_sector(dest.data() + (5 + s) * USER_BYTES, 10 + s));
    // A read gives nothing unless its first address lies in a track: 99 does not, although 100,
    // the second one asked for, does.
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
    // Runs once, after the last test of the suite. The pointers are cleared as well as freed
    // because SetUp takes a non-null `sets` for a finished fixture: with the suite repeated in one
    // process, it would otherwise use freed memory.
    static void TearDownTestSuite() {
        delete sets;
        delete iso;
        sets = nullptr;
        iso = nullptr;
    }
    // The tool first, then the fixtures: a builder that throws fails the test.
    void SetUp() override {
        REQUIRE_TOOL("xorriso");  // the sample ISO
        // The sets are made by the first test that needs them and shared by the rest, so tests
        // have to leave them as they are. One that needs a change works on a copy.
        if (sets != nullptr) return;
        SampleRips rips = sample_rips();
        // Two lists become one: the .toc sets are appended to the others, and the loops over all
        // the sets cover both.
        sets = new std::vector<RipSet>(std::move(rips.sets));
        sets->insert(sets->end(), rips.toc_sets.begin(), rips.toc_sets.end());
        // The image that the rips were made from, held in memory so that each set can be compared
        // with it sector by sector.
        iso = new std::vector<uint8_t>(read_file(sample_iso()));
    }

    // Declared here and defined after its test. It belongs to the class because it calls
    // expect_archives, which other code cannot reach.
    static void expect_last_session(const std::string& entry);

    // The archives that the root lookup finds through `source` in the session
    // that begins at `volume_start`, read whole.
    static void expect_archives(const SectorSource& source, uint64_t volume_start) {
        // Reads each archive the way the program does, by the root directory and then its extents,
        // and compares it with the file that the disc was made from.
        for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) {
            SCOPED_TRACE(name);
            const std::vector<uint8_t> expected = read_file(sample_disc() / name);
            const Outcome<IsoFile, IsoLookup> file = find_root_file(source, name, volume_start);
            ASSERT_TRUE(file.ok());
            ASSERT_EQ(file->size, expected.size());
            std::vector<uint8_t> bytes;
            // A file can lie in more than one extent. Each begins on a sector of its own, so the
            // bytes of one are cut to length before the next is appended.
            for (const IsoExtent& extent : file->extents) {
                const size_t at = bytes.size();
                // Rounded up to whole sectors, as the source writes 2048 bytes at a time: an
                // extent of 5000 bytes takes 3 sectors, or 6144 bytes. The resize after the loop
                // takes the extra 1144 off again.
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

// The strongest check on the rips: the layout found for each set, and then each user byte of the
// data track against the ISO image.
TEST_F(RipSets, EverySetReadsBackAsTheIsoImage) {
    const uint64_t iso_sectors = iso->size() / USER_BYTES;
    // Counts the sets of both kinds, so that a set which is no longer made does not drop out of
    // the loops unnoticed. Adding one to make_disc means changing this number.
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
        // One request for the whole track, so the reader has to split it into runs itself. The
        // loop below then compares by sector, and a failure names the first one that differs.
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
        // The track begins the disc, so its own sector numbers serve as disc addresses and the
        // volume starts at 0. The lambda refers to `reader`, which outlives the call.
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
        // Its ASSERTs leave only the function, so a set that fails does not keep the others from
        // being checked.
        expect_last_session(set.entry);
    }
}

void RipSets::expect_last_session(const std::string& entry) {
    const RipOutcome rip = locate_rip(entry, host::host_files());
    ASSERT_TRUE(rip.ok()) << rip.error().why;
    ASSERT_EQ(rip->tracks.size(), 2u);
    // Also the first address beyond the first session's data, which the checks at the end use as
    // the border between the two sessions.
    const uint64_t first_sectors = rip->tracks[0].sectors;
    EXPECT_EQ(rip->tracks[0].first_sector, 0u);
    // Must agree with the address that the builder used when it wrote the second session's file
    // system, for its directory records hold disc addresses.
    EXPECT_EQ(rip->session_start, second_session_start(static_cast<uint32_t>(first_sectors)));
    EXPECT_EQ(rip->tracks[1].first_sector, rip->session_start);

    RipReader reader;
    ASSERT_EQ(reader.open(rip->tracks, host::host_files()), std::nullopt);
    uint8_t descriptor[USER_BYTES];
    // The volume descriptors stand 16 sectors after the start of the session, not of the disc.
    // Finding one here shows that the session start is right before any lookup depends on it.
    ASSERT_EQ(reader.read_sectors(rip->session_start + 16, 1, descriptor), 1u);
    EXPECT_EQ(std::memcmp(descriptor, "\x01" "CD001", 6), 0);
    // The root lookup of the last session, by disc address.
    const uint64_t start = rip->session_start;
    // Turns the count of a one-sector read into the yes or no that a SectorSource gives. An
    // address in the gap between the sessions reads 0 sectors, and so counts as a failure.
    const SectorSource source = [&reader](uint64_t sector, uint8_t* dest) { return reader.read_sectors(sector, 1, dest) == 1; };
    expect_archives(source, start);
    // The second session's directory lists both files, but SD.BIN still points back into the first
    // session, where it was written. A reader that took addresses as relative to the session would
    // miss it.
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
    // One set for each kind of sheet, as each finds its data file in its own way: by name in a cue
    // or .toc, by the sheet's stem for CloneCD, by the footer's name for Alcohol.
    for (const Case& c : {Case{"cue-multi-mode1", "Game (Japan) (Track 1).bin"}, Case{"cue-single", "disc image.bin"},
                          Case{"clonecd", "Game.img"}, Case{"alcohol-2352", "Game.mdf"},
                          Case{"toc-cooked", "Game.bin"}}) {
        SCOPED_TRACE(c.set);
        const auto set = std::find_if(sets->begin(), sets->end(), [&](const RipSet& s) { return s.name == c.set; });
        // Stops when a set has been renamed, before its entry is read through the end iterator.
        ASSERT_NE(set, sets->end());
        // The set is shared: the file goes missing from a copy.
        const TempFolder scratch;
        // The copy keeps the entry's file name, because some sheets derive the name of their data
        // file from their own.
        const fs::path entry = scratch.path / c.set / fs::path(set->entry).filename();
        // Without options, fs::copy makes the target folder and copies the files that lie directly
        // in it, but nothing from folders below.
        fs::copy(fs::path(set->entry).parent_path(), entry.parent_path());
        // Built from the entry's own path string, as the sheet's reader does it, so that the two
        // paths can be compared as text.
        const std::string data = folder_of(entry.string()) + c.data_file;
        fs::remove(data);
        const RipError error = located_failure(entry.string());
        EXPECT_EQ(error.why, RipFailure::missing_file);
        EXPECT_EQ(error.file, data);
    }
}

}  // namespace
