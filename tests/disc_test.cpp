// How the argument selects the disc: the built path that messages quote and
// the file-system path that is opened for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include "driver/disc.h"
#include "support/temp_folder.h"

namespace {

struct Case {
    std::string argument;
    std::string built;  // for EVEGRAPH.BIN
    std::string opened;
};

void expect_paths(const Case& c) {
    SCOPED_TRACE("argument '" + c.argument + "'");
    select_disc(c.argument.c_str());
    build_path("Q:\\EVEGRAPH.BIN");
    EXPECT_EQ(built_path, c.built);
    EXPECT_EQ(host_path(built_path), c.opened);
}

TEST(Disc, DriveLettersAndFolders) {
    const std::vector<Case> cases = {
        {"E", "E:\\EVEGRAPH.BIN", "/mnt/e/EVEGRAPH.BIN"},
        {"e:", "e:\\EVEGRAPH.BIN", "/mnt/e/EVEGRAPH.BIN"},
        {"EXTRA", "E:\\EVEGRAPH.BIN", "/mnt/e/EVEGRAPH.BIN"},
        {"z:\\games", "z:\\EVEGRAPH.BIN", "/mnt/z/EVEGRAPH.BIN"},
        {"", "", ""},
        {"1", "1:\\EVEGRAPH.BIN", ""},
        {"\xE9", "\xE9:\\EVEGRAPH.BIN", ""},
        {"/media/cdrom", "/media/cdrom/EVEGRAPH.BIN", "/media/cdrom/EVEGRAPH.BIN"},
        {"/media/cdrom/", "/media/cdrom/EVEGRAPH.BIN", "/media/cdrom/EVEGRAPH.BIN"},
        {"./disc", "./disc/EVEGRAPH.BIN", "./disc/EVEGRAPH.BIN"},
    };
    for (const Case& c : cases) expect_paths(c);
}

TEST(Disc, ExistingFolderNamedWithoutSlash) {
    TempFolder parent;
    std::filesystem::create_directory(parent.path / "disc");
    ASSERT_EQ(chdir(parent.path.c_str()), 0);
    expect_paths({"disc", "disc/EVEGRAPH.BIN", "disc/EVEGRAPH.BIN"});
    expect_paths({"d", "d:\\EVEGRAPH.BIN", "/mnt/d/EVEGRAPH.BIN"});  // no folder "d" here
    ASSERT_EQ(chdir("/"), 0);
}

TEST(Disc, OnePathBufferServesEachArchiveInTurn) {
    select_disc("F");
    build_path("Q:\\FGTGRAPH.BIN");
    EXPECT_EQ(built_path, "F:\\FGTGRAPH.BIN");
    build_path("Q:\\SD.BIN");
    EXPECT_EQ(built_path, "F:\\SD.BIN");
}

}  // namespace
