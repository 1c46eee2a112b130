// The command line as a user meets it, run as build/kadrix: which disc each
// form of the argument names, options before and after it, refused options,
// -o, and the reason that every failure prints on standard error. Each case
// gives the exact standard output, a pattern for standard error and the
// status; a run that succeeds prints nothing on standard error.
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string USAGE = "KADRIX [CD-DRIVE]\n";

struct Case {
    std::vector<std::string> args;
    std::string output;  // standard output, exactly
    std::string errors;  // a shell pattern (fnmatch) for the whole of standard error
    int status;
};

bool matches(const std::string& text, const std::string& pattern) {
    return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

size_t pictures_in(const fs::path& folder) {
    size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".BMP") ++pictures;
    return pictures;
}

// The flat sample disc: the pictures are not the point here.
fs::path flat_disc() { return sample_disc(CardStyle::flat); }

class CommandLine : public ::testing::Test {
protected:
    // The current folder gets "disc", a link to the sample disc.
    void link_disc() { fs::create_directory_symlink(flat_disc(), here / "disc"); }

    RunResult kadrix(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
        return run_program(KADRIX_BIN, args, here.path.string(), environment);
    }

    // Runs each case in a current folder of its own, which holds "disc" when
    // `with_disc`; a failure writes no picture, a success all 867.
    void expect_cases(const std::vector<Case>& cases, bool with_disc = true) {
        for (const Case& c : cases) {
            TempFolder folder;
            if (with_disc) fs::create_directory_symlink(flat_disc(), folder / "disc");
            fs::create_directory(folder / "empty");
            std::string shown;
            for (const std::string& arg : c.args) shown += "'" + arg + "' ";
            SCOPED_TRACE("kadrix " + shown);
            const RunResult run = run_program(KADRIX_BIN, c.args, folder.path.string());
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.output, c.output);
            EXPECT_TRUE(matches(run.errors, c.errors)) << "standard error: " << run.errors;
            EXPECT_EQ(pictures_in(folder.path), c.status == 0 ? 867u : 0u);
        }
    }

    TempFolder here;
};

const std::string WHOLE_RUN = whole_run_lines();

std::string open_error(const std::string& path) { return "file open error.[" + path + "]\n"; }
std::string reason(const std::string& pattern) { return "kadrix: " + pattern + "\n"; }

TEST_F(CommandLine, MissingImageIsNamedAsGivenNeverADriveLetter) {
    std::vector<Case> cases;
    for (const char* extension : {".cue", ".toc", ".ccd", ".mds", ".mdf", ".img", ".bin", ".iso", ".chd", ".nrg", ".CUE",
                                  ".Chd"}) {
        const std::string name = std::string("Game (Japan)") + extension;
        cases.push_back({{name}, open_error(name),
                         reason("cannot open /*/Game (Japan)" + std::string(extension) +
                                ": No such file or directory"),
                         1});
    }
    cases.push_back({{"rips/Game.cue"}, open_error("rips/Game.cue"), reason("cannot open /*/rips/Game.cue: *"), 1});
    cases.push_back({{"-j", "2", "game.iso"}, open_error("game.iso"), reason("cannot open *game.iso: *"), 1});
    expect_cases(cases, false);
}

TEST_F(CommandLine, ImageFormWithoutItsReaderIsNamed) {
    // A cdrdao TOC is read by the rip reader in every build: one without tracks
    // is a sheet that lists no data track.
    write_text(here / "game.toc", "CD_ROM\n");
    RunResult run = kadrix({"game.toc"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, open_error("game.toc/EVEGRAPH.BIN"));
    EXPECT_EQ(run.errors, reason("no data track"));
#ifndef KADRIX_HAVE_CHD
    write_text(here / "game.chd", "MComprHD");
    run = kadrix({"game.chd"});
    EXPECT_EQ(run.output, open_error("game.chd"));
    EXPECT_EQ(run.errors, reason("CHD images are not supported by this build"));
#endif
}

// Whole runs show that nothing is printed on standard error on success; the
// open error for an empty folder shows cheaply which disc an argument names.
TEST_F(CommandLine, FoldersAndOptionsAnywhere) {
    const std::string empty_folder = open_error("empty/EVEGRAPH.BIN");
    const std::string no_archive = reason("cannot open /*/empty/EVEGRAPH.BIN: No such file or directory");
    expect_cases({
        {{"disc"}, WHOLE_RUN, "", 0},
        {{"disc/", "-j", "2", "--format", "bmp"}, WHOLE_RUN, "", 0},
        {{"--", "disc"}, WHOLE_RUN, "", 0},
        {{"empty"}, empty_folder, no_archive, 1},
        {{"empty/"}, empty_folder, no_archive, 1},
        {{"./empty"}, open_error("./empty/EVEGRAPH.BIN"), reason("cannot open /*/empty/EVEGRAPH.BIN: *"), 1},
        {{"empty", "-j", "2"}, empty_folder, no_archive, 1},
        {{"empty", "--jobs=1"}, empty_folder, no_archive, 1},
        {{"-j3", "empty", "--png"}, empty_folder, no_archive, 1},
        {{"-j", "2", "--", "empty"}, empty_folder, no_archive, 1},
        // After "--" an argument is a disc whatever it looks like.
        {{"--", "-x"}, open_error("-:\\EVEGRAPH.BIN"), reason("'-x' names no drive letter, folder or disc image"), 1},
        {{"--", "--help"}, open_error("-:\\EVEGRAPH.BIN"), reason("*"), 1},
        {{"nowhere/"}, open_error("nowhere/EVEGRAPH.BIN"), reason("cannot open /*/nowhere/EVEGRAPH.BIN: *"), 1},
    });
}

TEST_F(CommandLine, DriveLetterAloneKeepsTheTemplateEvenBesideAFolderOfThatName) {
    if (fs::exists("/mnt/q")) GTEST_SKIP() << "/mnt/q exists on this machine";
    std::vector<Case> cases;
    for (const char* form : {"Q", "Q:", "Q:\\", "Q:/", "q"}) {
        const std::string expected = open_error(std::string(1, form[0]) + ":\\EVEGRAPH.BIN");
        cases.push_back({{form}, expected, reason("cannot open /mnt/q/EVEGRAPH.BIN: No such file or directory"), 1});
    }
    for (const Case& c : cases) {
        TempFolder folder;  // folders named as the drive forms, each holding the disc's files
        for (const char* name : {"Q", "Q:", "q"}) fs::create_directory_symlink(flat_disc(), folder / name);
        const RunResult run = run_program(KADRIX_BIN, c.args, folder.path.string());
        EXPECT_EQ(run.output, c.output) << c.args[0];
        EXPECT_TRUE(matches(run.errors, c.errors)) << run.errors;
        EXPECT_EQ(pictures_in(folder.path), 0u);
    }
}

TEST_F(CommandLine, RefusedCommandLinesPrintTheUsageLineAndWriteNothing) {
    expect_cases({
        {{}, USAGE, reason("no disc given"), 1},
        {{"--foo", "disc"}, USAGE, reason("unknown option '--foo'"), 1},
        {{"disc", "--foo=1"}, USAGE, reason("unknown option '--foo'"), 1},
        {{"-x", "disc"}, USAGE, reason("unknown option '-x'"), 1},
        {{"disc", "-x"}, USAGE, reason("unknown option '-x'"), 1},
        {{"/?"}, USAGE, reason("unknown option '/\\?'"), 1},
        {{"---"}, USAGE, reason("unknown option '---'"), 1},
        {{"Game", "(Japan).cue"}, USAGE,
         reason("more than one disc given: 'Game' and '(Japan).cue' (quote a path with spaces)"), 1},
        {{"disc", "disc"}, USAGE, reason("more than one disc given: 'disc' and 'disc' *"), 1},
        {{"disc", "-o"}, USAGE, reason("option '-o' needs a value"), 1},
        {{"disc", "--output"}, USAGE, reason("option '--output' needs a value"), 1},
        {{"disc", "--format"}, USAGE, reason("option '--format' needs a value"), 1},
        {{"-o", "", "disc"}, USAGE, reason("option '-o' needs a folder*"), 1},
        {{"--format", "gif", "disc"}, USAGE, reason("unknown picture format 'gif' (png or bmp)"), 1},
        {{"--png", "--format", "bmp", "disc"}, USAGE, reason("--png and --format bmp *"), 1},
        {{"--png-level", "10", "disc"}, USAGE, reason("--png-level needs a number from 0 to 9, not '10'"), 1},
        {{"--png-level", "x", "disc"}, USAGE, reason("--png-level needs a number from 0 to 9, not 'x'"), 1},
        {{"--png=yes", "disc"}, USAGE, reason("cannot read the options: *"), 1},
        {{"-j", "0", "disc"}, "job count error.[0]\n", reason("-j needs a number from 1 to 64, not '0'"), 1},
        {{"disc", "-j"}, "job count error.[]\n", reason("-j needs a number from 1 to 64"), 1},
    });
}

TEST_F(CommandLine, HelpAndVersionWinWhereverTheyStand) {
    link_disc();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"disc", "--help"}, {"-h", "disc"}, {"--foo", "-h"}, {"disc", "disc", "--help"}, {"-o", "pictures", "-h"},
             {"-j", "0", "--help"}, {"-hx"}}) {
        const RunResult run = kadrix(args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.output.rfind(USAGE, 0), 0u) << args[0];
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(pictures_in(here.path), 0u);
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"disc", "--version"}, {"--foo", "--version"}}) {
        const RunResult run = kadrix(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output.rfind("kadrix ", 0), 0u);
        EXPECT_EQ(run.errors, "");
    }
}

TEST_F(CommandLine, HelpFitsEightyColumnsAndListsTheOutputFolder) {
    const RunResult run = kadrix({"--help"});
    size_t start = 0;
    for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << run.output.substr(start, end - start);
    EXPECT_NE(run.output.find("-o DIR, --output DIR"), std::string::npos);
    EXPECT_NE(run.output.find("/dev/sr0"), std::string::npos);  // the Linux examples
}

// Every failure of a run prints its one line and a reason that names the file.
TEST_F(CommandLine, EveryRunFailureGivesAReason) {
    link_disc();
    fs::create_directory(here / "empty");
    fs::create_directory(here / "short");
    fs::copy_file(flat_disc() / "EVEGRAPH.BIN", here / "short/EVEGRAPH.BIN");
    fs::resize_file(here / "short/EVEGRAPH.BIN", 100);
    RunResult run = kadrix({"empty"});
    EXPECT_EQ(run.output, open_error("empty/EVEGRAPH.BIN"));
    EXPECT_EQ(run.errors, reason(here / "empty/EVEGRAPH.BIN: No such file or directory").insert(8, "cannot open "));

    run = kadrix({"short"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.substr(run.output.rfind('\r') + 1), "file read error.[short/EVEGRAPH.BIN]\n");
    EXPECT_TRUE(matches(run.errors, reason("*short/EVEGRAPH.BIN*"))) << run.errors;

    fs::create_directory(here / "EVEGR_00.BMP");  // an output name taken by a folder
    run = kadrix({"disc"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "EVENT=566\rfile create errror.[EVEGR_00.BMP]\n");
    EXPECT_TRUE(matches(run.errors, reason("*EVEGR_00.BMP*"))) << run.errors;
    fs::remove(here / "EVEGR_00.BMP");

    run = kadrix({"disc", "-o", "disc/EVEGRAPH.BIN"});  // -o naming a file
    EXPECT_EQ(run.output, "file create errror.[disc/EVEGRAPH.BIN]\n");
    EXPECT_TRUE(matches(run.errors, reason("cannot create the folder disc/EVEGRAPH.BIN: *")))
        << run.errors;
#ifdef REFUSE_CALLOC_LIB
    run = kadrix({"disc"}, {std::string("LD_PRELOAD=") + REFUSE_CALLOC_LIB});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, reason("out of memory"));
#endif
}

TEST_F(CommandLine, OutputFolderIsMadeWithItsParents) {
    link_disc();
    for (const char* folder : {"pictures", "deep/er/pictures/", "disc-out"}) {
        const RunResult run = kadrix({"-o", folder, "disc"});
        EXPECT_EQ(run.status, 0) << folder;
        EXPECT_EQ(run.output, WHOLE_RUN);
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(fs::is_directory(here / folder)) << folder;
    }
    // Made for a run that then fails before writing anything: taken away again.
    const RunResult run = kadrix({"--output", "new/pictures", "Game.cue"});
    EXPECT_EQ(run.output, open_error("Game.cue"));
    EXPECT_FALSE(fs::exists(here / "new"));
}

TEST_F(CommandLine, UnwritableOutputFolderIsACreateErrorNamingIt) {
    const bool root = geteuid() == 0;
    if (root && getpwnam("nobody") == nullptr) GTEST_SKIP() << "running as root and there is no user 'nobody'";
    fs::permissions(here.path, fs::perms(0755));
    fs::create_directory(here / "locked");
    fs::permissions(here / "locked", fs::perms(0555));
    link_disc();
    const RunResult run = run_program(KADRIX_BIN, {"-o", "locked/new/pictures", "disc"}, here.path.string(), {},
                                      root ? "nobody" : "");
    if (run.status == 127) GTEST_SKIP() << "the user 'nobody' cannot reach kadrix or the test folders here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "file create errror.[locked/new/pictures]\n");
    EXPECT_EQ(run.errors, reason("cannot create the folder locked/new/pictures: Permission denied"));
    EXPECT_FALSE(fs::exists(here / "locked/new"));
}

// The pictures land in the -o folder. Enabled once the output layer writes
// into ExtractOptions::output_folder.
TEST_F(CommandLine, PicturesGoIntoTheOutputFolder) {
    link_disc();
    for (const char* folder : {"pictures", "deep/er/pictures/"}) {
        const RunResult run = kadrix({"disc", "--output", folder, "-j", "4"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, WHOLE_RUN);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(pictures_in(here / folder), 867u) << folder;
        EXPECT_EQ(first_difference(here / folder, here / "pictures"), "");
    }
    EXPECT_EQ(pictures_in(here.path), 0u);
}

}  // namespace
