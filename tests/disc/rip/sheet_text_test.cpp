// The text of a sheet: UTF-16 sheets with their byte order mark.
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
#include <string>
#include "disc/rip/sheet_text.h"

namespace fs = std::filesystem;

using namespace rip_test_cases;

namespace {

// Sheet text as Windows Notepad saves "Unicode" (UTF-16 LE) or "Unicode big
// endian": its byte order mark, then each code unit in that order.
std::string utf16(std::u16string_view text, bool little_endian) {
    // The byte order mark is U+FEFF in the chosen order, and it is what tells a reader which order
    // the units have.
    std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

// Each encoding must lead to the same track as a plain sheet would, and text that is not valid
// UTF-16 must be refused as malformed. The cases run through the cue, .toc and .ccd readers.
TEST(SheetText, Utf16SheetsWithTheirByteOrderMark) {
    // U+1F3AE lies beyond the BMP, so the compiler stores it as the pair D83C DFAE; the kana take
    // one unit each.
    const std::u16string cue = u"FILE \"\U0001F3AE \u30B2\u30FC\u30E0.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                               u"    INDEX 01 00:00:00\r\n";
    const std::string name = "\xF0\x9F\x8E\xAE \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.bin";  // the same name in UTF-8
    // Four raw frames, so a found track has 4 sectors.
    const std::vector<Entry> file = {{name, 4 * F}};
    const auto malformed = failure(RipFailure::malformed);
    // In the case of the high surrogate without its low one, substr(2) drops the second byte order
    // mark, so that a good sheet follows the bad line and only the surrogate can cause the
    // refusal. The data file exists in the malformed cases too, which rules out a missing file as
    // the cause.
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
    // The .toc byte order mark is a literal of its own because the C and D after it are hex digits
    // and would join the last escape.
    run_sheet_cases("game.toc", {
        {"a .toc in UTF-16 LE", utf16(u"CD_ROM\r\nTRACK MODE1\r\nDATAFILE \"game.iso\"\r\n", true),
         {{"game.iso", 30 * 2048}}, track_at("game.iso", 0, 2048, 0, 30)},
        {"a .toc with a UTF-8 byte order mark", "\xEF\xBB\xBF" "CD_ROM\nTRACK MODE1\nDATAFILE \"game.iso\"\n",
         {{"game.iso", 30 * 2048}}, track_at("game.iso", 0, 2048, 0, 30)},
    });
    // The .ccd names no data file: the image is the one with the sheet's own stem, Game.img.
    run_sheet_cases("Game.ccd", {
        {"a .ccd in UTF-16 BE", utf16(u"[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n", false), {{"Game.img", 5 * F}},
         track_at("Game.img", 0, 2352, 16, 5)},
    });

    // run_sheet_cases compares the kind of failure and its file but not the reason, so the wording
    // is checked here on sheets written again.
    TempFolder folder;
    write_text(folder / "odd.cue", utf16(cue, true) + "x");
    write_text(folder / "lone.cue", utf16(u"REM \xDFAE\n", false));
    EXPECT_EQ(located_failure(folder / "odd.cue").reason,
              folder / "odd.cue" + " is UTF-16 LE by its byte order mark but has an odd number of bytes");
    // The offset counts the byte order mark: 2 bytes for it and 8 for the four units of "REM " put
    // the lone surrogate at byte 10.
    EXPECT_EQ(located_failure(folder / "lone.cue").reason,
              folder / "lone.cue" + " is UTF-16 BE by its byte order mark but byte 10 begins a surrogate without its pair");
}

}  // namespace

namespace {

// The code units as bytes, little or big endian.
std::string units(std::u16string_view text, bool little_endian) {
    // No byte order mark here, unlike utf16 above: the converter is told the order by an argument,
    // and offsets count from the first unit.
    std::string bytes;
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += little_endian ? low : high;
        bytes += little_endian ? high : low;
    }
    return bytes;
}

// Conversion stops at a lone surrogate and returns the byte where it begins, keeping what came
// before: in "ab" and then D83C, two units make 4 bytes, so the result is 4 and the text gains
// "ab". The pair D83C DFAE gives 0x10000 + (0x3C << 10) + 0x3AE = U+1F3AE.
TEST(Utf16AsUtf8, CharactersAndTheirSurrogatePairs) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string utf8;                  // of what converted
        // Left out of a case, this is nullopt, which stands for text converted to its end.
        std::optional<size_t> unpaired{};  // the byte where a lone surrogate begins
    } cases[] = {
        {"ASCII", u"Game.mdf", "Game.mdf"},
        {"two and three bytes of UTF-8", u"\u00e9\u30b2\u30fc\u30e0", "\xC3\xA9\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},
        {"a character beyond the BMP from its pair", u"a\xD83C\xDFAE", "a\xF0\x9F\x8E\xAE"},
        {"a high surrogate without its low one", u"ab\xD83C!", "ab", 4},
        {"a high surrogate that ends the text", u"ab\xD83C", "ab", 4},
        {"a low surrogate alone", u"a\xDFAE", "a", 2},
        {"nothing", u"", ""},
    };
    for (const Case& c : cases)
        for (const bool little_endian : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (little_endian ? ", little endian" : ", big endian"));
            // The text starts non-empty to show that the converter appends and does not overwrite.
            std::string text = "name: ";
            EXPECT_EQ(append_utf16_as_utf8(units(c.text, little_endian), little_endian, text), c.unpaired);
            EXPECT_EQ(text, "name: " + c.utf8) << "appended to what the text held";
        }
}

}  // namespace
