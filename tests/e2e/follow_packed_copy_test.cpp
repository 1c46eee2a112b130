// What a run says of a cue sheet whose track is missing while its zip lies
// beside it, followed as a user follows it: the zip given instead converts
// the disc, every picture right to the byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/cannot_run.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

TEST(FollowTheWords, TheArchiveThatAMissingTrackNamesConvertsTheDisc) {
    for (const char* tool : {"zip", "xorriso"}) REQUIRE_TOOL(tool);
    const fs::path set = sample_rips().folder / "cue-single";
    const fs::path reference = sample_pictures(KADRIX_BIN);
    TempFolder folder;
    fs::copy_file(set / "Game (Japan).cue", folder.path / "Game (Japan).cue");
    const RunResult zipped =
        run_program(find_tool("zip"), {"-q", "-j", "disc image.bin.zip", (set / "disc image.bin").string()},
                    folder.path.string());
    ASSERT_EQ(zipped.status, 0) << zipped.errors;

    TempFolder output;
    const RunResult refused = run_program(KADRIX_BIN, {folder / "Game (Japan).cue"}, output.path.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "file open error.[" + folder / "disc image.bin" + "]\n");
    const std::string give = "give ", instead = " instead\n";
    const size_t from = refused.errors.rfind(give);
    ASSERT_NE(from, std::string::npos) << refused.errors;
    ASSERT_EQ(refused.errors.compare(refused.errors.size() - instead.size(), instead.size(), instead), 0)
        << refused.errors;
    const std::string given = refused.errors.substr(from + give.size(), refused.errors.size() - instead.size() - from - give.size());
    EXPECT_EQ(given, folder / "disc image.bin.zip");
    EXPECT_EQ(count_files(output.path), 0u);

    const RunResult run = run_program(KADRIX_BIN, {given}, output.path.string());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(first_difference(output.path, reference), "");
}
