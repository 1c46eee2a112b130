// The options that the command line resolves, read in this process: every
// default and limit, the refusals, and the forms that cmd and Explorer give.
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "app/command_line.h"
#include "disc/rip/rip.h"

#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"
#include "app/command_line_test_cases.h"

namespace fs = std::filesystem;

using namespace command_line_test_cases;

namespace {

Request read(std::vector<std::string> args) {
    std::vector<const char*> argv{"kadrix"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return read_command_line(static_cast<int>(argv.size()), argv.data());
}

// What a command line resolves to; jobs 0: the default job count.
struct Resolved {
    std::vector<std::string> args;
    std::string disc;
    std::string output_folder;
    int jobs;
    PictureFormat format;
    int png_level;
    bool verify = false;  // --verify
};

constexpr PictureFormat BMP = PictureFormat::bmp;

constexpr PictureFormat PNG = PictureFormat::png;

// The processors this process may use.
int allowed_processors() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    return CPU_COUNT(&allowed);
}

void expect_resolved(const Resolved& c) {
    SCOPED_TRACE(shown(c.args));
    const Request request = read(c.args);
    ASSERT_TRUE(std::holds_alternative<RunOptions>(request))
        << (std::holds_alternative<Failure>(request) ? std::get<Failure>(request).reason : "help or version");
    const RunOptions& options = std::get<RunOptions>(request);
    EXPECT_EQ(options.disc, c.disc);
    EXPECT_EQ(options.output_folder, c.output_folder);
    EXPECT_EQ(options.jobs, c.jobs != 0 ? c.jobs : std::min(allowed_processors(), 8));
    EXPECT_EQ(options.pictures.format, c.format);
    EXPECT_EQ(options.pictures.png_level, c.png_level);
    EXPECT_EQ(options.verify, c.verify);
    // A disc reader may use -j's jobs, or without -j the processors less half
    // the jobs, no fewer than the jobs and at most 16: the picture jobs' cap
    // of 8 is not the hunk decoders'.
    const int disc_threads = std::clamp(allowed_processors() - options.jobs / 2, options.jobs, 16);
    EXPECT_EQ(options.disc_settings.chd_threads, c.jobs != 0 ? c.jobs : disc_threads);
}

// Every part of the options is decided by the command line: the defaults, and
// each limit's first and last value.
TEST(CommandLineOptions, ResolveEveryDefaultAndAcceptEachLimit) {
    const std::vector<Resolved> cases = {
        {{"disc"}, "disc", "", 0, BMP, DEFAULT_PNG_LEVEL},
        {{"-o", "out", "disc"}, "disc", "out", 0, BMP, DEFAULT_PNG_LEVEL},
        {{"disc", "--output=out/"}, "disc", "out/", 0, BMP, DEFAULT_PNG_LEVEL},
        {{"-j", "1", "disc"}, "disc", "", 1, BMP, DEFAULT_PNG_LEVEL},
        {{"-j64", "disc"}, "disc", "", 64, BMP, DEFAULT_PNG_LEVEL},
        {{"disc", "--jobs=7"}, "disc", "", 7, BMP, DEFAULT_PNG_LEVEL},
        {{"--jobs", "064", "disc"}, "disc", "", 64, BMP, DEFAULT_PNG_LEVEL},
        {{"--format", "bmp", "disc"}, "disc", "", 0, BMP, DEFAULT_PNG_LEVEL},
        {{"-j", "2", "-j", "2", "disc"}, "disc", "", 2, BMP, DEFAULT_PNG_LEVEL},  // the same twice: no conflict
        {{"-o", "-h", "disc"}, "disc", "-h", 0, BMP, DEFAULT_PNG_LEVEL},           // -o's value, not the help
        {{"-o", "-?", "disc"}, "disc", "-?", 0, BMP, DEFAULT_PNG_LEVEL},           // nor here
        {{"disc", "-o", "--version"}, "disc", "--version", 0, BMP, DEFAULT_PNG_LEVEL},
        {{"--", "-x"}, "-x", "", 0, BMP, DEFAULT_PNG_LEVEL},
        {{"-j", "3", "--", "--version"}, "--version", "", 3, BMP, DEFAULT_PNG_LEVEL},
        {{"--verify", "disc"}, "disc", "", 0, BMP, DEFAULT_PNG_LEVEL, true},
        {{"disc", "-j", "2", "--verify"}, "disc", "", 2, BMP, DEFAULT_PNG_LEVEL, true},
        {{"--", "--verify"}, "--verify", "", 0, BMP, DEFAULT_PNG_LEVEL},  // a disc of that name
#ifdef KADRIX_HAVE_PNG
        {{"--png", "disc"}, "disc", "", 0, PNG, DEFAULT_PNG_LEVEL},
        {{"--format", "PNG", "disc"}, "disc", "", 0, PNG, DEFAULT_PNG_LEVEL},
        {{"--png", "--format", "png", "disc"}, "disc", "", 0, PNG, DEFAULT_PNG_LEVEL},
        // --png-level alone means PNG files.
        {{"--png-level", "0", "disc"}, "disc", "", 0, PNG, 0},
        {{"disc", "--png-level=9"}, "disc", "", 0, PNG, 9},
        {{"--format", "png", "--png-level", "4", "-j1", "disc"}, "disc", "", 1, PNG, 4},
#endif
    };
    for (const Resolved& c : cases) expect_resolved(c);
}

TEST(CommandLineOptions, DefaultJobsAreTheProcessorsThisRunMayUse) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const Request request = read({"disc"});
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    ASSERT_TRUE(std::holds_alternative<RunOptions>(request));
    EXPECT_EQ(std::get<RunOptions>(request).jobs, 1);
    EXPECT_EQ(std::get<RunOptions>(request).disc_settings.chd_threads, 1);
}

// The first value past each limit, and options that contradict each other:
// the failure and its reason, before any disc is looked at.
TEST(CommandLineOptions, RefuseEachLimitsFirstInvalidValueAndEveryConflict) {
    struct Refused {
        std::vector<std::string> args;
        Message message;
        std::string subject;
        std::string reason;
    };
    const std::vector<Refused> cases = {
        {{"-j", "0", "disc"}, Message::jobs, "0", "-j needs a number from 1 to 64, not '0'"},
        {{"-j65", "disc"}, Message::jobs, "65", "-j needs a number from 1 to 64, not '65'"},
        {{"--jobs=2x", "disc"}, Message::jobs, "2x", "-j needs a number from 1 to 64, not '2x'"},
        {{"--png-level", "-1", "disc"}, Message::usage, "", "--png-level needs a number from 0 to 9, not '-1'"},
        {{"--png-level", "10", "disc"}, Message::usage, "", "--png-level needs a number from 0 to 9, not '10'"},
        {{"--png", "--format", "bmp", "disc"}, Message::usage, "", "--png and --format bmp contradict each other"},
        {{"--format", "bmp", "--png-level", "3", "disc"}, Message::usage, "",
         "--png-level is for PNG files, and --format bmp asks for BMP files"},
        {{"-j", "2", "disc", "--jobs=3"}, Message::usage, "", "--jobs given twice: '2' and '3'"},
        {{"--format", "png", "--format", "bmp", "disc"}, Message::usage, "", "--format given twice: 'png' and 'bmp'"},
        {{"-o", "a", "-o", "b", "disc"}, Message::usage, "", "--output given twice: 'a' and 'b'"},
        {{"--png=yes", "disc"}, Message::usage, "", "option '--png' takes no value"},
        {{"disc", "--png=false"}, Message::usage, "", "option '--png' takes no value"},
        {{"-o", "", "disc"}, Message::usage, "", "option '-o' needs a folder, not an empty name"},
        {{"--", "disc", "-j"}, Message::usage, "", "more than one disc given: 'disc' and '-j' (quote a path with spaces)"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(shown(c.args));
        const Request request = read(c.args);
        ASSERT_TRUE(std::holds_alternative<Failure>(request));
        const Failure& failure = std::get<Failure>(request);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.subject, c.subject);
        EXPECT_EQ(failure.reason, c.reason);
    }
}

// The help and the version are given whatever else the command line holds,
// before or after it; the help wins over the version.
// What the C runtime gives for a quoted folder that ends in a backslash
// (cmd's "C:\q\My Pictures\" D), split where the user meant it; arguments
// without such a quote stay as they are.
TEST(CommandLineOptions, QuotedFoldersEndingInABackslashAreSplitWhereCmdMeantThem) {
    struct Split {
        std::vector<std::string> given;
        std::vector<std::string> arguments;
        std::vector<std::string> notes;
    };
    const std::vector<Split> cases = {
        {{"kadrix", "-o", "C:\\q\\My Pictures\" D"}, {"kadrix", "-o", "C:\\q\\My Pictures\\", "D"},
         {"read \"C:\\q\\My Pictures\\\" D as two arguments, C:\\q\\My Pictures\\ and D"}},
        {{"kadrix", "C:\\q\\My Disc\""}, {"kadrix", "C:\\q\\My Disc\\"},
         {"read \"C:\\q\\My Disc\\\" as the folder C:\\q\\My Disc\\"}},
        {{"kadrix", "C:\\q\\My Pictures\"  -j  2 D"}, {"kadrix", "C:\\q\\My Pictures\\", "-j", "2", "D"},
         {"read \"C:\\q\\My Pictures\\\"  -j  2 D as four arguments, C:\\q\\My Pictures\\, -j, 2 and D"}},
        // "C:\a\" "D:\b\": the second folder's quote is read the same way.
        {{"kadrix", "-o", "C:\\a\" D:\\b\""}, {"kadrix", "-o", "C:\\a\\", "D:\\b\\"},
         {"read \"C:\\a\\\" D:\\b\\\" as two arguments, C:\\a\\ and D:\\b\\"}},
        {{"kadrix", "-o", "C:\\q\\pictures\\", "D:\\"}, {"kadrix", "-o", "C:\\q\\pictures\\", "D:\\"}, {}},
        {{"kadrix", "a\"b", "\" D", "E:\\x"}, {"kadrix", "a\"b", "\" D", "E:\\x"}, {}},  // no folder before the quote
    };
    for (const Split& c : cases) {
        SCOPED_TRACE(shown(c.given));
        const SplitArguments split = split_escaped_quotes(c.given);
        EXPECT_EQ(split.arguments, c.arguments);
        EXPECT_EQ(split.notes, c.notes);
    }
}

// Files dropped together on the program from Explorer, full paths one
// argument each (written here with '/', which every system takes for a full
// path): a sheet with the other files of its folder is the sheet alone; two
// sheets, a file of another folder or a typed word leave them as given.
TEST(CommandLineOptions, ASheetDroppedWithItsFilesIsTheSheetAlone) {
    struct Drop {
        std::vector<std::string> given;
        std::vector<std::string> arguments;
    };
    const std::string set = "/rips/Game (Japan)";
    const std::string bin1 = set + "/Game (Japan) (Track 1).bin", bin2 = set + "/Game (Japan) (Track 2).bin";
    const std::vector<Drop> cases = {
        {{"kadrix", bin1, bin2, set + "/Game (Japan).cue"}, {"kadrix", set + "/Game (Japan).cue"}},
        {{"kadrix", set + "/GAME.CUE", bin1}, {"kadrix", set + "/GAME.CUE"}},
        {{"kadrix", set + "/Game.ccd", set + "/Game.img", set + "/Game.sub"}, {"kadrix", set + "/Game.ccd"}},
        {{"kadrix", set + "/Game.mds", set + "/Game.mdf"}, {"kadrix", set + "/Game.mds"}},
        {{"kadrix", set + "/Game.toc", bin1}, {"kadrix", set + "/Game.toc"}},
        {{"kadrix", set + "/Game.cue", set + "/Other.cue", bin1}, {"kadrix", set + "/Game.cue", set + "/Other.cue", bin1}},
        {{"kadrix", set + "/Game.cue", "/elsewhere/Game.bin"}, {"kadrix", set + "/Game.cue", "/elsewhere/Game.bin"}},
        {{"kadrix", bin1, bin2}, {"kadrix", bin1, bin2}},
        {{"kadrix", "Game.cue", "Game.bin"}, {"kadrix", "Game.cue", "Game.bin"}},
        {{"kadrix", set + "/Game.cue", "-j", "2"}, {"kadrix", set + "/Game.cue", "-j", "2"}},
        {{"kadrix", set + "/Game.cue"}, {"kadrix", set + "/Game.cue"}},
    };
    for (const Drop& c : cases) {
        SCOPED_TRACE(shown(c.given));
        EXPECT_EQ(sheet_of_a_drop(c.given), c.arguments);
    }
}

TEST(CommandLineOptions, HelpAndVersionWinOverAnyMalformedOption) {
    struct Asked {
        std::vector<std::string> args;
        bool help;
    };
    const std::vector<Asked> cases = {
        {{"--help", "--png=yes"}, true},        {{"--png=yes", "--help"}, true},
        {{"--version", "--png=yes"}, false},    {{"--png=yes", "--version"}, false},
        {{"-h", "-j", "0"}, true},              {{"-j", "0", "-h"}, true},
        {{"--help", "disc", "-o"}, true},       {{"disc", "disc", "--version"}, false},
        {{"--png-level", "x", "-h"}, true},     {{"--format=gif", "--version"}, false},
        {{"-xh", "a", "b"}, true},              {{"--version", "--help"}, true},
        {{"--version", "-j"}, false},           {{"--help=yes"}, true},
        {{"-?"}, true},                         {{"disc", "-?", "-j", "0"}, true},
        {{"--version", "-?"}, true},
    };
    for (const Asked& c : cases) {
        SCOPED_TRACE(shown(c.args));
        const Request request = read(c.args);
        EXPECT_EQ(std::holds_alternative<HelpRequest>(request), c.help);
        EXPECT_EQ(std::holds_alternative<VersionRequest>(request), !c.help);
    }
}

}  // namespace
