// CloneCD descriptors (.ccd): their data tracks and the reason of each refusal.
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

// Writes small CloneCD descriptors beside images of a known length and checks what the locator
// makes of them. The first test hands a table to run_sheet_cases, where a case is a sheet, the
// files to create, and the data track or refusal expected. The second writes each broken sheet
// into a fresh folder itself, compares the failure's kind, line and reason, and then the message
// that rip_reason builds from them. Nothing in these sheets names the image: it is looked for as
// Game.img, after the sheet's own name.
TEST(CloneCd, DataTracksAndFailures) {
    // Tracks among sections that hold none, with CR LF line ends. Track 2 has INDEX 0=40 and INDEX
    // 1=190, so the data track holds 40 sectors, not 190: the audio's pregap is not data. The 16
    // expected with MODE1 is where user data starts in a raw sector, after 12 bytes of sync and 4
    // of header.
    const std::string standard =
        "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=5\r\nSessions=1\r\n[Session 1]\r\nPreGapMode=1\r\n"
        "[Entry 0]\r\nSession=1\r\nPoint=0xa0\r\n[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n"
        "[TRACK 2]\r\nMODE=0\r\nINDEX 0=40\r\nINDEX 1=190\r\n";
    // With no later track the data runs to the image's end, 300 or 3 sectors by the image of the
    // case. MODE2 data starts at byte 24, as 8 bytes of subheader follow the header. Joined to
    // itself, this string gives the repeated track.
    const std::string mode2 = "[track 1]\nmode=2\nindex 1=0\n";
    const std::vector<Entry> image = {{"Game.img", 300 * F}};
    const auto malformed = failure(RipFailure::malformed);
    // The NUL needs its explicit length of 1, since a plain literal would end at the zero and add
    // nothing. INDEX 1=300 is the first address outside an image of 300 frames, so it tests the
    // boundary itself.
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
        // The image is present with 300 frames, so a refusal has to come from the sheet's text.
        make_entries(folder, {{"Game.img", 300 * F}});
        const RipError error = located_failure(folder / "Game.ccd");
        EXPECT_EQ(error.why, RipFailure::malformed);
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_EQ(rip_reason(folder / "Game.ccd", error),
                  folder / "Game.ccd" + " line " + std::to_string(c.line) + ": " + c.reason);
    }
}

}  // namespace
