// Files found beside a sheet by the name it gives.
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

// A sheet's FILE name in Shift_JIS finds the file of those bytes when there is
// one, and otherwise the file of the same name in UTF-8.
TEST(FindBeside, ShiftJisNamesFindUtf8Files) {
    TempFolder temp;
    const std::string sheet = temp / "Game.cue";
    write_text(temp / (GAME_UTF8 + ".bin"), "utf-8");
    const auto find_beside_sheet = [&sheet](const std::string& name) {
        FolderIndexes folders;  // each lookup as a sheet read of its own, after the files written
        return find_beside(sheet, name, folders);
    };

    FoundFile found = find_beside_sheet(GAME_SHIFT_JIS + ".bin");
    EXPECT_EQ(found.kind, FileKind::regular);
    EXPECT_EQ(found.path, temp / (GAME_UTF8 + ".bin"));
    EXPECT_EQ(found.size, 5u);
    found = find_beside_sheet(GAME_UTF8 + ".bin");
    EXPECT_EQ(found.path, temp / (GAME_UTF8 + ".bin"));

    write_text(temp / (GAME_SHIFT_JIS + ".bin"), "sjis");
    found = find_beside_sheet(GAME_SHIFT_JIS + ".bin");
    EXPECT_EQ(found.path, temp / (GAME_SHIFT_JIS + ".bin"));
    EXPECT_EQ(found.size, 4u);

    found = find_beside_sheet(GAME_SHIFT_JIS + ".img");  // neither exists: the name as written
    EXPECT_EQ(found.kind, FileKind::missing);
    EXPECT_EQ(found.path, temp / (GAME_SHIFT_JIS + ".img"));
}

}  // namespace
