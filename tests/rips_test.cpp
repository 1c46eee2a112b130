// Rips read without libcdio: cue sheets, CloneCD and Alcohol descriptors, raw
// images, the data track reader and the ISO 9660 root lookup; then every
// sample rip of make_disc read back to the ISO image's sectors and the sample
// disc's archives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

#include "disc/rip/alcohol.h"
#include "disc/rip/clonecd.h"
#include "disc/rip/cue_sheet.h"
#include "disc/track/data_track.h"
#include "host/host_files.h"
#include "disc/iso9660/iso9660.h"
#include "disc/rip/raw_layout.h"
#include "disc/rip/rip.h"
#include "rip_sets.h"
#include "sample_disc.h"
#include "support/files.h"
#include "support/bmp_reader.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

std::ostream& operator<<(std::ostream& out, RipFailure failure) { return out << rip_failure_text(failure); }

namespace {

constexpr uint64_t F = 2352;





// What a case puts beside its sheet.
enum class Make { file, folder, fifo, link_to_dev_zero };
struct Entry {
    std::string name;
    uint64_t size = 0;
    Make make = Make::file;
};

void make_entries(const TempFolder& folder, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        const fs::path path = folder.path / entry.name;
        fs::create_directories(path.parent_path());
        switch (entry.make) {
            case Make::file:
                write_text(path.string(), "");
                fs::resize_file(path, entry.size);
                break;
            case Make::folder: fs::create_directory(path); break;
            case Make::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
            case Make::link_to_dev_zero: fs::create_symlink("/dev/zero", path); break;
        }
    }
}

// What locate_data_track must give: the data track (file relative to the
// case's folder), or a failure and, for the failures that name a file, that
// file relative to the folder.
struct Expected {
    RipFailure failure = RipFailure::none;
    std::string file;
    uint64_t start = 0;
    uint32_t frame_size = 0, user_offset = 0;
    uint64_t sectors = 0;
};

Expected track_at(const std::string& file, uint64_t start, uint32_t frame_size, uint32_t user_offset,
                  uint64_t sectors) {
    return {RipFailure::none, file, start, frame_size, user_offset, sectors};
}
Expected failure(RipFailure failure, const std::string& file = "") { return {failure, file, 0, 0, 0, 0}; }

void expect_located(const std::string& argument, const TempFolder& folder, const Expected& want) {
    DataTrack track;
    std::string missing = "stale";
    const RipFailure got = locate_data_track(argument, track, missing);
    EXPECT_EQ(got, want.failure);
    if (want.failure == RipFailure::none) {
        EXPECT_EQ(track.file, folder / want.file);
        EXPECT_EQ(track.start, want.start);
        EXPECT_EQ(track.frame_size, want.frame_size);
        EXPECT_EQ(track.user_offset, want.user_offset);
        EXPECT_EQ(track.sectors, want.sectors);
    }
    EXPECT_EQ(missing, want.file.empty() || want.failure == RipFailure::none ? "" : folder / want.file);
}

// Ends the test process if a case blocks (opening a FIFO would).
struct HangGuard {
    HangGuard() { alarm(30); }
    ~HangGuard() { alarm(0); }
};

struct SheetCase {
    const char* what;
    std::string sheet;
    std::vector<Entry> entries;
    Expected expected;
};

void run_sheet_cases(const std::string& sheet_name, const std::vector<SheetCase>& cases) {
    const HangGuard guard;
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        write_text(folder / sheet_name, c.sheet);
        make_entries(folder, c.entries);
        expect_located(folder / sheet_name, folder, c.expected);
    }
}

const std::string ONE_TRACK = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";

TEST(CueSheets, DataTracksOfEveryLayout) {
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

TEST(CueSheets, SheetsThatBreakTheFormat) {
    const auto malformed = failure(RipFailure::malformed);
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

TEST(CueSheets, HostileSizesAndArguments) {
    const HangGuard guard;
    TempFolder folder;
    make_entries(folder, {{"game.bin", 4 * F}, {"folder.cue", 0, Make::folder}, {"fifo.cue", 0, Make::fifo}});
    // Padding that a sheet may carry, up to the cap and one byte past it.
    const std::string padding = "REM " + std::string(SHEET_SIZE_CAP - ONE_TRACK.size() - 5, 'x') + "\n";
    write_text(folder / "at-cap.cue", ONE_TRACK + padding);
    write_text(folder / "past-cap.cue", ONE_TRACK + padding + " ");
    write_text(folder / "one-line.cue", std::string(SHEET_SIZE_CAP - 1, 'A'));
    write_text(folder / "GAME.CUE", ONE_TRACK);
    ASSERT_EQ(fs::file_size(folder / "at-cap.cue"), SHEET_SIZE_CAP);

    expect_located(folder / "at-cap.cue", folder, track_at("game.bin", 0, 2352, 16, 4));
    expect_located(folder / "past-cap.cue", folder, failure(RipFailure::too_large));
    expect_located(folder / "one-line.cue", folder, failure(RipFailure::no_data_track));
    expect_located(folder / "GAME.CUE", folder, track_at("game.bin", 0, 2352, 16, 4));
    for (const std::string& argument : {folder / "folder.cue", folder / "fifo.cue", folder / "none.cue",
                                        std::string("/dev/zero"), folder / "folder.cue/"}) {
        SCOPED_TRACE(argument);
        expect_located(argument, folder, failure(RipFailure::unreadable));
    }
}

TEST(CueSheets, NamesResolveAgainstTheSheetsFolderNotTheCurrentOne) {
    TempFolder folder;
    make_entries(folder, {{"game.bin", 9 * F}, {"rip/game.bin", 2 * F}, {"rip2/other.bin", F}});
    write_text(folder / "rip/game.cue", ONE_TRACK);
    write_text(folder / "rip2/game.cue", ONE_TRACK);
    const fs::path before = fs::current_path();
    fs::current_path(folder.path);
    DataTrack track;
    std::string missing;
    EXPECT_EQ(locate_data_track("rip/game.cue", track, missing), RipFailure::none);
    EXPECT_EQ(track.file, "rip/game.bin");
    EXPECT_EQ(track.sectors, 2u);
    EXPECT_EQ(locate_data_track("rip2/game.cue", track, missing), RipFailure::missing_file);
    EXPECT_EQ(missing, "rip2/game.bin");  // not ./game.bin, which exists
    fs::current_path(before);
}

TEST(CueSheets, ParsedTracksIndexesAndGaps) {
    CueSheet sheet;
    ASSERT_EQ(parse_cue_sheet("FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n"
                              " TRACK 02 AUDIO\n PREGAP 00:02:00\n INDEX 01 01:02:03\n POSTGAP 00:00:10\n"
                              "FILE b.wav WAVE\n TRACK 03 AUDIO\n INDEX 00 00:00:00\n INDEX 01 00:02:00\n",
                              sheet),
              RipFailure::none);
    ASSERT_EQ(sheet.files.size(), 2u);
    EXPECT_EQ(sheet.files[1].name, "b.wav");
    EXPECT_EQ(sheet.files[1].type, CueFileType::wave);
    ASSERT_EQ(sheet.tracks.size(), 3u);
    EXPECT_EQ(sheet.tracks[1].pregap, 150u);
    EXPECT_EQ(sheet.tracks[1].postgap, 10u);
    EXPECT_EQ(sheet.tracks[1].indexes[0].frame, (60u + 2) * 75 + 3);
    EXPECT_EQ(sheet.tracks[2].indexes[1].file, 1u);
    EXPECT_EQ(sheet.tracks[2].indexes[1].frame, 150u);
}

TEST(CloneCd, DataTracksAndFailures) {
    const std::string standard =
        "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=5\r\nSessions=1\r\n[Session 1]\r\nPreGapMode=1\r\n"
        "[Entry 0]\r\nSession=1\r\nPoint=0xa0\r\n[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n"
        "[TRACK 2]\r\nMODE=0\r\nINDEX 0=40\r\nINDEX 1=190\r\n";
    const std::string mode2 = "[track 1]\nmode=2\nindex 1=0\n";
    const std::vector<Entry> image = {{"Game.img", 300 * F}};
    const auto malformed = failure(RipFailure::malformed);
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

// The descriptor of the sample Alcohol sets for a data track of `frames`
// frames, and its .mdf, in a folder.
struct AlcoholFixture {
    static constexpr uint32_t DATA_FRAMES = 20;
    TempFolder folder;
    std::vector<uint8_t> mds = alcohol_descriptor(DATA_FRAMES, RawMode::mode1, 2352, "*.mdf");

    AlcoholFixture() { make_entries(folder, {{"Game.mdf", mixed_mode_frames(DATA_FRAMES) * F}}); }

    RipFailure locate(const std::vector<uint8_t>& descriptor, DataTrack& track, std::string& missing,
                      const std::string& name = "Game.mds") {
        write_bytes(folder / name, descriptor);
        return locate_data_track(folder / name, track, missing);
    }
    RipFailure locate(const std::vector<uint8_t>& descriptor) {
        DataTrack track;
        std::string missing;
        return locate(descriptor, track, missing);
    }
};

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Offsets in the sample descriptor (see alcohol_descriptor): the session block
// at 0x58, six track blocks from 0x70 (tracks 1 to 3 are the last three).
constexpr size_t TRACK_1 = 0x70 + 3 * 80;

TEST(Alcohol, TheSampleDescriptorAndItsVariants) {
    AlcoholFixture alcohol;
    const std::string mdf = alcohol.folder / "Game.mdf";
    DataTrack track;
    std::string missing;
    ASSERT_EQ(alcohol.locate(alcohol.mds, track, missing), RipFailure::none);
    EXPECT_EQ(track.file, mdf);
    EXPECT_EQ(track.start, 0u);
    EXPECT_EQ(track.frame_size, 2352u);
    EXPECT_EQ(track.user_offset, 16u);
    EXPECT_EQ(track.sectors, AlcoholFixture::DATA_FRAMES);  // the extra block's length, not the whole .mdf

    const auto variant = alcohol_descriptor(AlcoholFixture::DATA_FRAMES, RawMode::mode2_form1, 2448, "Game.mdf");
    ASSERT_EQ(alcohol.locate(variant, track, missing, "Other.mds"), RipFailure::none);
    EXPECT_EQ(track.file, mdf);
    EXPECT_EQ(track.frame_size, 2448u);
    EXPECT_EQ(track.user_offset, 24u);

    // "*.mdf" is the descriptor's own stem.
    EXPECT_EQ(alcohol.locate(alcohol.mds, track, missing, "Other.mds"), RipFailure::missing_file);
    EXPECT_EQ(missing, alcohol.folder / "Other.mdf");

    // A UTF-16 name, appended and pointed at by the footer.
    std::vector<uint8_t> wide = alcohol.mds;
    const uint32_t footer = static_cast<uint32_t>(wide[TRACK_1 + 52] | wide[TRACK_1 + 53] << 8);
    put32(wide, footer, static_cast<uint32_t>(wide.size()));
    put32(wide, footer + 4, 1);
    for (const char16_t unit : std::u16string(u"G\u00e4me \U0001F4BF.mdf")) {
        wide.push_back(static_cast<uint8_t>(unit));
        wide.push_back(static_cast<uint8_t>(unit >> 8));
    }
    wide.insert(wide.end(), {0, 0});
    make_entries(alcohol.folder, {{"G\xC3\xA4me \xF0\x9F\x92\xBF.mdf", 30 * F}});
    ASSERT_EQ(alcohol.locate(wide, track, missing), RipFailure::none);
    EXPECT_EQ(track.file, alcohol.folder / "G\xC3\xA4me \xF0\x9F\x92\xBF.mdf");
    EXPECT_EQ(track.sectors, AlcoholFixture::DATA_FRAMES);

    // An .mdf shorter than the track: the file's end bounds it.
    fs::resize_file(mdf, 7 * F + 5);
    ASSERT_EQ(alcohol.locate(alcohol.mds, track, missing), RipFailure::none);
    EXPECT_EQ(track.sectors, 7u);
}

TEST(Alcohol, HostileDescriptors) {
    AlcoholFixture alcohol;
    struct Patch {
        const char* what;
        size_t at;
        uint32_t value;
        size_t width;
        RipFailure expected;
    };
    const uint32_t past_end = static_cast<uint32_t>(alcohol.mds.size());
    const std::vector<Patch> patches = {
        {"another signature", 0, 'm', 1, RipFailure::malformed},
        {"version 2", 16, 2, 1, RipFailure::malformed},
        {"no sessions", 0x14, 0, 2, RipFailure::no_data_track},
        {"sessions past the end", 0x14, 40, 2, RipFailure::malformed},
        {"session block past the end", 0x50, past_end, 4, RipFailure::malformed},
        {"session block far past the end", 0x50, 0xFFFFFFF0, 4, RipFailure::malformed},
        {"255 track blocks", 0x58 + 10, 255, 1, RipFailure::malformed},
        {"track blocks past the end", 0x58 + 20, past_end - 79, 4, RipFailure::malformed},
        {"extra block past the end", TRACK_1 + 12, past_end - 7, 4, RipFailure::malformed},
        {"footer past the end", TRACK_1 + 52, past_end - 15, 4, RipFailure::malformed},
        {"no footer", TRACK_1 + 52, 0, 4, RipFailure::malformed},
        {"no file", TRACK_1 + 48, 0, 4, RipFailure::malformed},
        {"name past the end", past_end - 16 - 6, past_end, 4, RipFailure::malformed},
        {"an unknown frame size", TRACK_1 + 16, 2000, 2, RipFailure::malformed},
        {"a MODE1 track of 2336-byte frames", TRACK_1 + 16, 2336, 2, RipFailure::no_data_track},
        {"track 1 audio", TRACK_1, 0xA9, 1, RipFailure::no_data_track},
        {"track 1 MODE2 form 2", TRACK_1, 0xAD, 1, RipFailure::no_data_track},
        {"start past the .mdf", TRACK_1 + 40, 0x7FFFFFFF, 4, RipFailure::track_past_end},
        {"start beyond 4 GiB", TRACK_1 + 44, 1, 4, RipFailure::track_past_end},
    };
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.what);
        std::vector<uint8_t> mds = alcohol.mds;
        for (size_t i = 0; i < patch.width; ++i) mds[patch.at + i] = static_cast<uint8_t>(patch.value >> (8 * i));
        EXPECT_EQ(alcohol.locate(mds), patch.expected);
    }
    // Every descriptor cut short: the name's terminator goes first, then the
    // footer, the blocks and the header.
    for (size_t size = 0; size < alcohol.mds.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        const std::vector<uint8_t> cut(alcohol.mds.begin(), alcohol.mds.begin() + static_cast<long>(size));
        EXPECT_NE(alcohol.locate(cut), RipFailure::none);
    }
    // A UTF-16 name with a lone surrogate, and one without its terminator.
    for (const std::vector<uint8_t>& name : {std::vector<uint8_t>{'a', 0, 0x00, 0xD8, 'b', 0, 0, 0},
                                             std::vector<uint8_t>{'a', 0, 'b'}}) {
        std::vector<uint8_t> mds = alcohol.mds;
        const uint32_t footer = static_cast<uint32_t>(mds[TRACK_1 + 52] | mds[TRACK_1 + 53] << 8);
        put32(mds, footer, static_cast<uint32_t>(mds.size()));
        put32(mds, footer + 4, 1);
        mds.insert(mds.end(), name.begin(), name.end());
        EXPECT_EQ(alcohol.locate(mds), RipFailure::malformed);
    }
}

// The first bytes of a raw image: frames of `frame_size` bytes, with the sync
// pattern at frames 0 and 16 and the mode byte in their headers.
std::vector<uint8_t> raw_head(uint32_t frame_size, uint8_t mode, bool sync_at_16 = true) {
    std::vector<uint8_t> head(RAW_HEAD_BYTES, 0x5A);
    for (const size_t frame : {size_t{0}, size_t{16}}) {
        if (frame == 16 && !sync_at_16) continue;
        uint8_t* at = head.data() + frame * frame_size;
        at[0] = at[11] = 0;
        std::memset(at + 1, 0xFF, 10);
        at[15] = mode;
    }
    return head;
}

std::vector<uint8_t> cooked_head(uint32_t frame_size, uint32_t user_offset) {
    std::vector<uint8_t> head(RAW_HEAD_BYTES, 0);
    std::memcpy(head.data() + 16 * frame_size + user_offset, "\x01" "CD001", 6);
    return head;
}

TEST(RawImages, LayoutFromTheFirstFrames) {
    struct Case {
        const char* what;
        std::vector<uint8_t> head;
        size_t size;  // bytes of head that the file holds
        bool found;
        uint32_t frame_size, user_offset;
    };
    const size_t all = RAW_HEAD_BYTES;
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
        uint32_t frame_size = 0, user_offset = 0;
        ASSERT_EQ(detect_raw_layout(c.head.data(), c.size, frame_size, user_offset), c.found);
        if (!c.found) continue;
        EXPECT_EQ(frame_size, c.frame_size);
        EXPECT_EQ(user_offset, c.user_offset);
    }
}

TEST(RawImages, FilesThatAreNoImages) {
    const HangGuard guard;
    TempFolder folder;
    make_entries(folder, {{"empty.iso", 0}, {"folder.bin", 0, Make::folder}, {"fifo.img", 0, Make::fifo},
                          {"zero.mdf", 0, Make::link_to_dev_zero}});
    write_text(folder / "notes.bin", "not a disc\n");
    for (const char* name : {"empty.iso", "notes.bin"}) expect_located(folder / name, folder, failure(RipFailure::unknown_layout));
    for (const char* name : {"folder.bin", "fifo.img", "zero.mdf", "missing.iso"})
        expect_located(folder / name, folder, failure(RipFailure::unreadable));
}

TEST(RipFiles, WhichArgumentsAreRips) {
    const HangGuard guard;
    TempFolder folder;
    make_entries(folder, {{"a.cue", 1}, {"b.CCD", 1}, {"c.Mds", 1}, {"d.bin", 1}, {"e.IMG", 1}, {"f.mdf", 1},
                          {"g.iso", 1}, {"h.txt", 1}, {"i.sub", 1}, {"cue", 1}, {"j.iso", 0, Make::folder},
                          {"k.bin", 0, Make::fifo}, {"l.img", 0, Make::link_to_dev_zero}, {"m.cue.bak", 1}});
    fs::create_symlink(folder / "d.bin", folder / "n.bin");
    for (const char* name : {"a.cue", "b.CCD", "c.Mds", "d.bin", "e.IMG", "f.mdf", "g.iso", "n.bin"})
        EXPECT_TRUE(is_rip_file(folder / name)) << name;
    for (const char* name : {"h.txt", "i.sub", "cue", "j.iso", "k.bin", "l.img", "m.cue.bak", "missing.cue"})
        EXPECT_FALSE(is_rip_file(folder / name)) << name;
}

// A file of `frames` frames of `frame_size` bytes whose user bytes say which
// sector they are (byte k of sector s is (s * 7 + k) % 251), everything else 0xEE.
std::vector<uint8_t> numbered_frames(uint64_t frames, uint32_t frame_size, uint32_t user_offset, size_t lead = 0) {
    std::vector<uint8_t> bytes(lead + frames * frame_size, 0xEE);
    for (uint64_t s = 0; s < frames; ++s)
        for (uint32_t k = 0; k < USER_BYTES; ++k)
            bytes[lead + s * frame_size + user_offset + k] = static_cast<uint8_t>((s * 7 + k) % 251);
    return bytes;
}

bool holds_sector(const uint8_t* user, uint64_t sector) {
    for (uint32_t k = 0; k < USER_BYTES; ++k)
        if (user[k] != static_cast<uint8_t>((sector * 7 + k) % 251)) return false;
    return true;
}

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
        bytes.resize(bytes.size() + c.frame_size / 2, 0xEE);
        write_bytes(folder / "track", bytes);
        TrackReader reader;
        ASSERT_TRUE(reader.open({folder / "track", c.lead, c.frame_size, c.user_offset, c.sectors}));
        EXPECT_EQ(reader.sectors(), c.readable);

        std::vector<uint8_t> dest((c.readable + 5) * USER_BYTES);
        ASSERT_EQ(reader.read_sectors(0, c.readable + 5, dest.data()), c.readable);  // more than the run buffer
        for (uint64_t s = 0; s < c.readable; ++s) ASSERT_TRUE(holds_sector(dest.data() + s * USER_BYTES, s)) << s;
        ASSERT_EQ(reader.read_sectors(c.readable - 2, 10, dest.data()), 2u);
        EXPECT_TRUE(holds_sector(dest.data() + USER_BYTES, c.readable - 1));
        EXPECT_EQ(reader.read_sectors(c.readable, 1, dest.data()), 0u);
        EXPECT_EQ(reader.read_sectors(~uint64_t{0}, 1, dest.data()), 0u);
        EXPECT_TRUE(reader.read_sector(5, dest.data()));
        EXPECT_TRUE(holds_sector(dest.data(), 5));
    }
}

TEST(TrackReader, RefusesWhatIsNoRegularFileWithoutBlocking) {
    const HangGuard guard;
    TempFolder folder;
    make_entries(folder, {{"folder", 0, Make::folder}, {"fifo", 0, Make::fifo}, {"file", 10 * F}});
    TrackReader reader;
    for (const std::string& path : {folder / "folder", folder / "fifo", std::string("/dev/zero"), folder / "missing"}) {
        EXPECT_FALSE(reader.open({path, 0, 2352, 16, 10})) << path;
        EXPECT_EQ(reader.sectors(), 0u);
    }
    EXPECT_FALSE(reader.open({folder / "file", 0, 2000, 0, 10}));   // no such frame size
    EXPECT_FALSE(reader.open({folder / "file", 0, 2352, 400, 10}));  // user bytes past the frame
    ASSERT_TRUE(reader.open({folder / "file", 0, 2352, 304, 10}));
    EXPECT_EQ(reader.sectors(), 10u);
    ASSERT_TRUE(reader.open({folder / "file", 100 * F, 2352, 16, 10}));  // starts past the end
    EXPECT_EQ(reader.sectors(), 0u);
}

// Every rip of the sample disc as make_disc --rip-set writes it.
class RipSets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work = new TempFolder;
        const std::string disc = *work / "disc";
        missing_tool = build_disc_and_iso(disc, *work / "sample.iso");
        if (!missing_tool.empty()) return;
        iso = new std::vector<uint8_t>(read_file(*work / "sample.iso"));
        sets = new std::vector<RipSet>(write_rip_sets(*work / "sample.iso", *work / "rips"));
    }
    static void TearDownTestSuite() {
        delete sets;
        delete iso;
        delete work;
        sets = nullptr;
        iso = nullptr;
        work = nullptr;
    }
    void SetUp() override {
        if (!missing_tool.empty()) GTEST_SKIP() << missing_tool;
    }

    static TempFolder* work;
    static std::vector<uint8_t>* iso;
    static std::vector<RipSet>* sets;
    static std::string missing_tool;
};

TempFolder* RipSets::work = nullptr;
std::vector<uint8_t>* RipSets::iso = nullptr;
std::vector<RipSet>* RipSets::sets = nullptr;
std::string RipSets::missing_tool;

TEST_F(RipSets, EverySetReadsBackAsTheIsoImage) {
    const uint64_t iso_sectors = iso->size() / USER_BYTES;
    ASSERT_EQ(sets->size(), 12u);
    for (const RipSet& set : *sets) {
        SCOPED_TRACE(set.name);
        DataTrack track;
        std::string missing;
        ASSERT_EQ(locate_data_track(set.entry, track, missing), RipFailure::none);
        EXPECT_EQ(track.start, 0u);
        EXPECT_EQ(track.frame_size, set.frame_size);
        EXPECT_EQ(track.user_offset, set.user_offset);
        EXPECT_EQ(track.sectors, iso_sectors);  // never the audio frames after the data

        TrackReader reader;
        ASSERT_TRUE(reader.open(track));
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
        DataTrack track;
        std::string missing;
        ASSERT_EQ(locate_data_track(set.entry, track, missing), RipFailure::none);
        TrackReader reader;
        ASSERT_TRUE(reader.open(track));
        const SectorSource source = [&reader](uint64_t sector, uint8_t* dest) { return reader.read_sector(sector, dest); };
        for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) {
            SCOPED_TRACE(name);
            const std::vector<uint8_t> expected = read_file(*work / "disc" + "/" + name);
            const Outcome<IsoFile, IsoLookup> file = find_root_file(source, name, 0);
            ASSERT_TRUE(file.ok());
            ASSERT_EQ(file->size, expected.size());
            ASSERT_EQ(file->extents.size(), 1u);
            const uint64_t sectors = (file->size + USER_BYTES - 1) / USER_BYTES;
            std::vector<uint8_t> bytes(sectors * USER_BYTES);
            ASSERT_EQ(reader.read_sectors(file->extents[0].first_sector, sectors, bytes.data()), sectors);
            bytes.resize(file->size);
            EXPECT_TRUE(bytes == expected);
        }
    }
}

TEST_F(RipSets, MissingDataFilesAreNamedAsTheSheetResolvesThem) {
    struct Case {
        const char* set;
        const char* data_file;  // removed, then expected in `missing`
    };
    for (const Case& c : {Case{"cue-multi-mode1", "Game (Japan) (Track 1).bin"}, Case{"cue-single", "disc image.bin"},
                          Case{"clonecd", "Game.img"}, Case{"alcohol-2352", "Game.mdf"}}) {
        SCOPED_TRACE(c.set);
        const auto set = std::find_if(sets->begin(), sets->end(), [&](const RipSet& s) { return s.name == c.set; });
        ASSERT_NE(set, sets->end());
        const std::string data = folder_of(set->entry) + c.data_file;
        fs::rename(data, data + ".away");
        DataTrack track;
        std::string missing;
        EXPECT_EQ(locate_data_track(set->entry, track, missing), RipFailure::missing_file);
        EXPECT_EQ(missing, data);
        fs::rename(data + ".away", data);
    }
}

}  // namespace
