// How the argument selects the disc: the path that messages quote and the
// file-system path that is opened for it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "disc/disc_error.h"
#include "disc/folder_disc.h"
#include "disc/open_disc.h"
#include "support/files.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"

namespace {

// Builds a FileDisc from an argument and compares the path it shows, the path it would open and
// the notice it gives. The table test covers drive letters, longer words and paths, while the
// folder test changes the working directory, because the same word can be read as a folder or as a
// drive depending on what exists there.
struct Case {
    std::string argument;
    std::string built;  // for EVEGRAPH.BIN
    std::string opened;
    std::string notice{};  // for a drive letter read from a longer word
};

// An empty notice is compared too, so a case without one also checks that the disc stays silent.
void expect_paths(const Case& c) {
    SCOPED_TRACE("argument '" + c.argument + "'");
    const FileDisc disc(c.argument.c_str(), host::host_files());
    EXPECT_EQ(disc.path_of("EVEGRAPH.BIN"), c.built);
    EXPECT_EQ(disc.host_path("EVEGRAPH.BIN"), c.opened);
    EXPECT_EQ(disc.notice(), c.notice);
}

TEST(Disc, DriveLettersAndFolders) {
    // The shown path keeps the letter's case, while the mount path is in lower case and the notice
    // in capitals. A single character that is no ASCII letter still gets a shown path, but nothing
    // to open. The cases with a notice need a working directory without entries of those names.
    const std::vector<Case> cases = {
        {"E", "E:\\EVEGRAPH.BIN", "/mnt/e/EVEGRAPH.BIN"},
        {"e:", "e:\\EVEGRAPH.BIN", "/mnt/e/EVEGRAPH.BIN"},
        {"EXTRA", "E:\\EVEGRAPH.BIN", "/mnt/e/EVEGRAPH.BIN",
         "no file or folder named 'EXTRA' here; read as drive letter E (/mnt/e)"},
        {"z:\\games", "z:\\EVEGRAPH.BIN", "/mnt/z/EVEGRAPH.BIN",
         "no file or folder named 'z:\\games' here; read as drive letter Z (/mnt/z)"},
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
    // Created only now, so that the cases above run without it: a lone letter stays a drive even
    // beside a folder of that name, and only the notice changes.
    std::filesystem::create_directory(parent.path / "E");
    expect_paths({"E", "E:\\EVEGRAPH.BIN", "/mnt/e/EVEGRAPH.BIN",
                  "a folder named 'E' is here, but a drive letter alone is a drive: read as drive letter E (/mnt/e); "
                  "to read the folder, give ./E"});
    expect_paths({"./E", "./E/EVEGRAPH.BIN", "./E/EVEGRAPH.BIN"});
    expect_paths({"dsic", "d:\\EVEGRAPH.BIN", "/mnt/d/EVEGRAPH.BIN",
                  "no file or folder named 'dsic' here; read as drive letter D (/mnt/d)"});
    // The working directory belongs to the whole process, so it is moved out of the temporary
    // folder before later tests run.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(Disc, EachArchiveHasItsOwnPath) {
    const FileDisc disc("F", host::host_files());
    EXPECT_EQ(disc.path_of("FGTGRAPH.BIN"), "F:\\FGTGRAPH.BIN");
    EXPECT_EQ(disc.path_of("SD.BIN"), "F:\\SD.BIN");
}

}  // namespace
