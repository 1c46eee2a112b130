// The text encodings of names: UTF-8 validity and Shift_JIS both ways.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <regex>

#include "host/console.h"
#include "host/host_files.h"
#include "host/host_path.h"
#include "host/scratch_folder.h"
#include "host/text_encoding.h"
#include "support/files.h"
#include "support/short_of_memory.h"
#include "support/temp_folder.h"
#include "host/host_test_cases.h"

using namespace host_test_cases;

namespace {

TEST(TextEncoding, Utf8Validity) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"Game (Japan).cue", true},
        {GAME_UTF8, true},
        {"Game \xE2\x80\x93 Special", true},  // an en dash
        {GAME_SHIFT_JIS, false},
        {"\xE3\x82", false},                  // cut short
        {"\xC0\xAF", false},                  // an overlong '/'
        {"\xED\xA0\x80", false},              // a surrogate
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(host::is_valid_utf8(text), valid) << text;
}

TEST(TextEncoding, ShiftJisToUtf8) {
    EXPECT_EQ(host::shift_jis_to_utf8(GAME_SHIFT_JIS + " (Japan).bin"), GAME_UTF8 + " (Japan).bin");
    EXPECT_EQ(host::shift_jis_to_utf8("\x87\x40"), "\xE2\x91\xA0");  // circled 1, a code page 932 extension
    EXPECT_EQ(host::shift_jis_to_utf8("\x83"), std::nullopt);        // a lead byte alone
}

TEST(TextEncoding, Utf8ToShiftJis) {
    EXPECT_EQ(host::utf8_to_shift_jis(GAME_UTF8 + " (Japan).bin"), GAME_SHIFT_JIS + " (Japan).bin");
    EXPECT_EQ(host::utf8_to_shift_jis("\xE2\x91\xA0"), "\x87\x40");            // circled 1, a code page 932 extension
    EXPECT_EQ(host::utf8_to_shift_jis("\xF0\x9F\x8E\xAE"), std::nullopt);      // a character code page 932 lacks
    EXPECT_EQ(host::utf8_to_shift_jis("\xE3\x82"), std::nullopt);                // UTF-8 cut short
}

}  // namespace
