// The one UTF-16 to UTF-8 conversion of the rip readers (text sheets with a
// byte order mark, an Alcohol descriptor's wide names).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "disc/rip/sheet_text.h"

namespace {

// The code units as bytes, little or big endian.
std::string units(std::u16string_view text, bool little_endian) {
    std::string bytes;
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += little_endian ? low : high;
        bytes += little_endian ? high : low;
    }
    return bytes;
}

TEST(Utf16AsUtf8, CharactersAndTheirSurrogatePairs) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string utf8;                  // of what converted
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
            std::string text = "name: ";
            EXPECT_EQ(append_utf16_as_utf8(units(c.text, little_endian), little_endian, text), c.unpaired);
            EXPECT_EQ(text, "name: " + c.utf8) << "appended to what the text held";
        }
}

}  // namespace
