// How the argument selects the disc: the path that messages quote and the
// file-system path that is opened for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include "disc/folder_disc.h"
#include "support/temp_folder.h"

namespace {

// Turns a disc argument into the quoted and opened paths for one archive name and compares both.
// Each row gets its own FileDisc in expect_paths, so rows share only the process's working
// directory, which decides whether a bare name is a folder.
struct Case {
    std::string argument;
    std::string built;  // for EVEGRAPH.BIN
    std::string opened;
};

void expect_paths(const Case& c) {
    SCOPED_TRACE("argument '" + c.argument + "'");
    const FileDisc disc(c.argument.c_str());
    EXPECT_EQ(disc.path_of("EVEGRAPH.BIN"), c.built);
    EXPECT_EQ(disc.host_path("EVEGRAPH.BIN"), c.opened);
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
    // An existing folder wins over the drive letter; otherwise "disc" would mean drive d.
    expect_paths({"disc", "disc/EVEGRAPH.BIN", "disc/EVEGRAPH.BIN"});
    expect_paths({"d", "d:\\EVEGRAPH.BIN", "/mnt/d/EVEGRAPH.BIN"});  // no folder "d" here
    // The working directory is process-wide, so later tests must not inherit the temporary folder.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(Disc, EachArchiveHasItsOwnPath) {
    const FileDisc disc("F");
    EXPECT_EQ(disc.path_of("FGTGRAPH.BIN"), "F:\\FGTGRAPH.BIN");
    EXPECT_EQ(disc.path_of("SD.BIN"), "F:\\SD.BIN");
}

}  // namespace
