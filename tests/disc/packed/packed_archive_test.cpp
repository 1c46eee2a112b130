// Member names of an archive: unsafe ones refused, the others joined by slashes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "disc/packed/packed_archive.h"
#include "disc/packed/ecm_stream.h"
#include "disc/track/data_track.h"
#include "ecm_writer.h"
#include "rar_stored.h"
#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/short_of_memory.h"
#include "support/shared_fixture.h"
#include "support/temp_folder.h"
#ifdef KADRIX_HAVE_CHD
#include "cd_set.h"
#endif

namespace fs = std::filesystem;

namespace {

// Runs safe_member_name over a table of raw member names and compares each result with the
// relative, slash-separated UTF-8 path it must give, or with nothing where the name has to be
// refused. Each row stands alone, so a new kind of name needs only a new row.
TEST(PackedNames, UnsafeNamesAreRefusedAndOthersJoinedBySlashes) {
    struct Case {
        std::string given;
        // Empty when the name must be refused, which is not the same as an empty string.
        std::optional<std::string> safe;
    };
    // A ".." is refused even after a folder, since "Game/../../a.bin" climbs out of the archive's
    // root. A colon is refused in any position, and "./" fails because nothing is left once the
    // dot is dropped.
    const std::vector<Case> cases = {
        {"Game (Japan).cue", "Game (Japan).cue"},
        {"Game/Track 01.bin", "Game/Track 01.bin"},
        {"Game\\Track 01.bin", "Game/Track 01.bin"},  // written on Windows
        {"./Game//a.bin", "Game/a.bin"},
        {"\x83\x51\x81\x5B\x83\x80.cue", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.cue"},  // Shift_JIS
        {"/etc/passwd", std::nullopt},
        {"\\Windows\\a.bin", std::nullopt},
        {"../a.bin", std::nullopt},
        {"Game/../../a.bin", std::nullopt},
        {"C:a.bin", std::nullopt},
        {"a.bin:stream", std::nullopt},
        {"", std::nullopt},
        {"./", std::nullopt},
        {"\xFF\xFF.bin", std::nullopt},  // neither UTF-8 nor Shift_JIS
    };
    for (const Case& c : cases) EXPECT_EQ(safe_member_name(c.given), c.safe) << c.given;
}

}  // namespace
