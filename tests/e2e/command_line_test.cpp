// The command line as a user meets it, run as build/kadrix: which disc each
// form of the argument names, options before and after it, refused options,
// -o, the help, and the reason that every failure prints on standard error.
// Each run gives the exact standard output, a pattern for standard error and
// the status; a run that succeeds prints nothing on standard error.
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
    EXPECT_EQ(run.errors, reason((here / "game.toc") + ": no data track: it has no TRACK statement"));
#ifndef KADRIX_HAVE_CHD
    write_text(here / "game.chd", "MComprHD");
    run = kadrix({"game.chd"});
    EXPECT_EQ(run.output, open_error("game.chd"));
    EXPECT_EQ(run.errors, reason("CHD images are not supported by this build"));
#endif
}

// Whole runs show that nothing is printed on standard error on success; the
// open error for an empty folder shows cheaply which disc an argument names.
// Each reason on standard error names the file it is about by its full path,
// given as typed from another folder ("../x.ecm"), and for a sheet its line;
// a file of no known form says what its first bytes are.
TEST_F(CommandLine, ReasonsNameTheirFileInFullAndTheSheetsLine) {
    fs::create_directory(here / "sub");
    const std::string at = here.path.string() + "/";
    const std::string raw_track = "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    struct Case {
        std::string name;
        std::string bytes;
        std::string errors;  // exactly, after "kadrix: <here>/"
    };
    const std::vector<Case> cases = {
        {"junk.iso", std::string("\x13\x37\x00\xFFjunk", 8) + std::string(4000, '\x5A'),
         "junk.iso: no known frame layout; its first bytes are 13 37 00 ff 6a 75 6e 6b ..., of no form known here"},
        {"packed.iso", std::string("\x04\x22\x4D\x18", 4) + std::string(100, '\0'),
         "packed.iso: no known frame layout; its first bytes are those of an LZ4 frame"},
        {"garbage.cue", "hello\nworld\n", "garbage.cue: no data track: no line of it is a TRACK"},
        {"audio.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
         "audio.cue line 2: no data track: its one track is AUDIO"},
        {"audio.toc", "CD_DA\n\nTRACK AUDIO\nFILE \"a.bin\" 0\n", "audio.toc line 3: no data track: its one track is AUDIO"},
        {"file.toc", "CD_ROM\nTRACK MODE1_RAW\nFILE \"a.bin\" 0\n",
         "file.toc line 3: FILE belongs to audio tracks, and this track is MODE1_RAW: a data track takes DATAFILE for "
         "its file and ZERO for blocks of zeros"},
        {"large.cue", std::string(SHEET_SIZE_CAP + 1, '#'), "large.cue: too large for a sheet or descriptor"},
        {"x.ecm", std::string("ECM\0", 4) + std::string(100, '\0'),
         "x.ecm: member 'x': damaged: it ends before its end mark and EDC (cut short: copy it again)"},
        {"past.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:10:00\n",
         "past.cue line 2: data track 01 begins at or past the end of " + at + "a.bin, which holds 23520 bytes"},
        {"missing.cue", "FILE \"none.bin\" BINARY\n" + raw_track,
         "missing.cue line 1: FILE names 'none.bin', which is missing (looked for " + at + "none.bin)"},
        {"odd.cue", "\xFF\xFE" "A", "odd.cue is UTF-16 LE by its byte order mark but has an odd number of bytes"},
        {"game.ccd", "[CloneCD]\nVersion=3\n", "game.ccd: no data track"},
    };
    write_text(here / "a.bin", std::string(10 * 2352, '\0'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(here / c.name, c.bytes);
        const RunResult run = run_program(KADRIX_BIN, {"../" + c.name}, (here / "sub"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "kadrix: " + at + c.errors + "\n");
    }
}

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
        {{"--", "-x"}, open_error("-x"), reason("cannot open /*/-x: No such file or directory"), 1},
        {{"--", "--help"}, open_error("--help"), reason("cannot open /*/--help: No such file or directory"), 1},
        {{"nowhere/"}, open_error("nowhere/EVEGRAPH.BIN"), reason("cannot open /*/nowhere/EVEGRAPH.BIN: *"), 1},
    });
}

// Each argument rule of the README, its first and its last example (a block
// device, rule 1, needs one that the test may read): the exact line and the
// exact standard error. Only rule 7 says how it read the word; a name that
// does not start with an ASCII letter is no drive letter but a missing file.
TEST_F(CommandLine, EachArgumentRuleFromItsFirstToItsLastCase) {
    if (fs::exists("/mnt/q")) CANNOT_RUN_HERE("/mnt/q exists on this machine");
    link_disc();
    fs::create_directory(here / "empty");
    write_text(here / "game.toc", "CD_ROM\n");
    write_text(here / "notes.txt", "no disc image\n");
    const std::string full = here.path.string();
    const std::string no_drive_q = "cannot open /mnt/q/EVEGRAPH.BIN: No such file or directory\n";
    const std::string drive_q = open_error("Q:\\EVEGRAPH.BIN");
    const auto missing = [&](const std::string& name) {
        return "kadrix: cannot open " + full + "/" + name + ": No such file or directory\n";
    };
    const auto read_as_q = [](const std::string& word) {
        return "kadrix: no file or folder named '" + word + "' here; read as drive letter Q (/mnt/q)\n";
    };
    struct Rule {
        std::string argument;
        std::string output;
        std::string errors;  // exactly
    };
    const std::vector<Rule> rules = {
        {"Q", drive_q, "kadrix: " + no_drive_q},  // 2. a drive letter alone
        {"Q:/", drive_q, "kadrix: " + no_drive_q},
        {"game.toc", open_error("game.toc/EVEGRAPH.BIN"),
         reason((here / "game.toc") + ": no data track: it has no TRACK statement")},  // 3. an existing file
        {"notes.txt", open_error("notes.txt/EVEGRAPH.BIN"),
         reason((here / "notes.txt") + ": no known frame layout; its first bytes are 6e 6f 20 64 69 73 63 20 ..., of no "
                                                 "form known here")},
        {"disc", WHOLE_RUN, ""},  // 4. an existing folder
        {"empty/", open_error("empty/EVEGRAPH.BIN"), missing("empty/EVEGRAPH.BIN")},
        {"Game.cue", open_error("Game.cue"), missing("Game.cue")},  // 5. an image's name, of no file
        {"game.Nrg", open_error("game.Nrg"), missing("game.Nrg")},
        {"nowhere/", open_error("nowhere/EVEGRAPH.BIN"), missing("nowhere/EVEGRAPH.BIN")},  // 6. a separator
        {"a/b", open_error("a/b/EVEGRAPH.BIN"), missing("a/b/EVEGRAPH.BIN")},
        {"qsic", open_error("q:\\EVEGRAPH.BIN"), read_as_q("qsic") + "kadrix: " + no_drive_q},  // 7. a mistyped folder
        {"Q:\\games", drive_q, read_as_q("Q:\\games") + "kadrix: " + no_drive_q},
        {"\u30B2\u30FC\u30E0", open_error("\u30B2\u30FC\u30E0"), missing("\u30B2\u30FC\u30E0")},  // no ASCII letter
        {"1st", open_error("1st"), missing("1st")},
    };
    for (const Rule& rule : rules) {
        SCOPED_TRACE("kadrix '" + rule.argument + "'");
        const RunResult run = kadrix({rule.argument});
        EXPECT_EQ(run.status, rule.output == WHOLE_RUN ? 0 : 1);
        EXPECT_EQ(run.output, rule.output);
        EXPECT_EQ(run.errors, rule.errors);
        for (const auto& entry : fs::directory_iterator(here.path))
            if (entry.path().extension() == ".BMP") fs::remove(entry.path());
    }
}

TEST_F(CommandLine, DriveLetterAloneKeepsTheTemplateEvenBesideAFolderOfThatName) {
    if (fs::exists("/mnt/q")) CANNOT_RUN_HERE("/mnt/q exists on this machine");
    std::vector<Case> cases;
    for (const char* form : {"Q", "Q:", "Q:\\", "Q:/", "q"}) {
        const std::string expected = open_error(std::string(1, form[0]) + ":\\EVEGRAPH.BIN");
        // Where a folder of the very name is here, standard error says how to name it instead.
        const std::string notice = std::string(form).find_first_of("/\\") != std::string::npos ? ""
            : reason(std::string("a folder named '") + form + "' is here, but a drive letter alone is a drive: read as "
                     "drive letter Q (/mnt/q); to read the folder, give ./" + form);
        cases.push_back(
            {{form}, expected, notice + reason("cannot open /mnt/q/EVEGRAPH.BIN: No such file or directory"), 1});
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
        {{"--png=yes", "disc"}, USAGE, reason("option '--png' takes no value"), 1},
        {{"--format", "bmp", "--png-level", "3", "disc"}, USAGE, reason("--png-level is for PNG files, *"), 1},
        {{"disc", "-j", "2", "-j", "3"}, USAGE, reason("--jobs given twice: '2' and '3'"), 1},
        {{"-j", "0", "disc"}, "job count error.[0]\n", reason("-j needs a number from 1 to 64, not '0'"), 1},
        {{"--jobs=65", "disc"}, "job count error.[65]\n", reason("-j needs a number from 1 to 64, not '65'"), 1},
        {{"disc", "-j"}, "job count error.[]\n", reason("-j needs a number from 1 to 64"), 1},
    });
}

TEST_F(CommandLine, HelpAndVersionWinWhereverTheyStand) {
    link_disc();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"disc", "--help"}, {"-h", "disc"}, {"--foo", "-h"}, {"disc", "disc", "--help"}, {"-o", "pictures", "-h"},
             {"-j", "0", "--help"}, {"-hx"}, {"--help", "--png=yes"}, {"--png=yes", "--help"}, {"-?"}, {"disc", "-?"}}) {
        const RunResult run = kadrix(args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.output.rfind(USAGE, 0), 0u) << args[0];
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(pictures_in(here.path), 0u);
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"disc", "--version"}, {"--foo", "--version"}, {"--version", "--png=yes"}, {"--png=yes", "--version"}}) {
        const RunResult run = kadrix(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output.rfind("kadrix ", 0), 0u);
        EXPECT_EQ(run.errors, "");
    }
}

// The rows of the README's table that starts with the line `header`.
std::vector<std::string> readme_table(const std::string& header) {
    std::ifstream readme(KADRIX_README);
    std::vector<std::string> rows;
    bool inside = false;
    for (std::string line; std::getline(readme, line);) {
        const size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos) line.erase(0, text);
        if (line == header) {
            inside = true;
        } else if (inside) {
            if (line.rfind('|', 0) != 0) break;
            if (line.rfind("|---", 0) != 0) rows.push_back(line);
        }
    }
    return rows;
}

// The options that `text` quotes in backticks ("`-j N`" gives "-j", "`--jobs=N`"
// "--jobs=N"): a '-' and the letters, '-' and '=' after it.
std::set<std::string> quoted_options(const std::string& text) {
    std::set<std::string> options;
    for (size_t at = text.find("`-"); at != std::string::npos; at = text.find("`-", at + 1)) {
        size_t end = at + 1;
        while (end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '-' || text[end] == '='))
            ++end;
        options.insert(text.substr(at + 1, end - at - 1));
    }
    return options;
}

// The extensions of the file names in `text`: a '.' and three lower-case
// letters that no other letter or digit follows.
std::set<std::string> extensions_in(const std::string& text) {
    const auto lower = [&text](size_t at) { return at < text.size() && std::islower(static_cast<unsigned char>(text[at])); };
    std::set<std::string> extensions;
    for (size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + 1))
        if (lower(at + 1) && lower(at + 2) && lower(at + 3) && (at + 4 == text.size() || !std::isalnum(static_cast<unsigned char>(text[at + 4]))))
            extensions.insert(text.substr(at + 1, 3));
    return extensions;
}

TEST_F(CommandLine, HelpFitsEightyColumnsAndNamesEveryOptionAndFormOfTheReadme) {
    const RunResult run = kadrix({"--help"});
    EXPECT_EQ(run.status, 0);
    size_t start = 0;
    for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << run.output.substr(start, end - start);
    EXPECT_NE(run.output.find("-o DIR, --output DIR"), std::string::npos);
    EXPECT_NE(run.output.find("/dev/sr0"), std::string::npos);  // the Linux examples

    // Every option of the README's table, in every form it gives (-jN, --jobs=N).
    std::string options;
    for (const std::string& row : readme_table("| option | meaning |")) options += row;
    const std::set<std::string> option_names = quoted_options(options);
    EXPECT_GE(option_names.size(), 10u) << "the README's options table was not found";
    for (const std::string& option : option_names) EXPECT_NE(run.output.find(option), std::string::npos) << option;

    // Every extension of the README's forms table, and every other form.
    std::string forms;
    for (const std::string& row : readme_table("| form | example |")) forms += row;
    const std::set<std::string> extensions = extensions_in(forms);
    EXPECT_EQ(extensions,
              (std::set<std::string>{"bin", "ccd", "chd", "cue", "ecm", "img", "iso", "mdf", "mds", "nrg", "rar", "tar", "toc",
                                     "zip", "zst"}));
    for (const std::string& extension : extensions)
        EXPECT_NE(run.output.find(" ." + extension), std::string::npos) << extension;
    for (const char* extension : {".m3u", ".7z", ".gz", ".xz", ".bz2"}) {
        EXPECT_NE(forms.find(extension), std::string::npos) << extension;
        EXPECT_NE(run.output.find(extension), std::string::npos) << extension;
    }
    for (const char* form : {"block device", "drive letter alone", "existing folder", "a path with a separator",
                             "other extension", "names no file", "--"})
        EXPECT_NE(run.output.find(form), std::string::npos) << form;
}

std::string file_text(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The manual page's text without its escapes: "\-" is a '-', and font
// changes ("\fB"), "\%" and "\&" stand for nothing.
std::string manual_text() {
    const std::string source = file_text(KADRIX_MANUAL);
    std::string text;
    for (size_t at = 0; at < source.size(); ++at) {
        if (source[at] != '\\' || at + 1 == source.size()) {
            text += source[at];
        } else if (source[at + 1] == '-') {
            text += '-';
            ++at;
        } else if (source[at + 1] == 'f' && at + 2 < source.size()) {
            at += 2;
        } else if (source[at + 1] == '%' || source[at + 1] == '&') {
            ++at;
        } else {
            text += source[at];
        }
    }
    return text;
}

// The names of each option line of the help ("  -o DIR, --output DIR  ..."
// gives {"-o", "--output"}).
std::vector<std::vector<std::string>> help_options(const std::string& help) {
    std::vector<std::vector<std::string>> options;
    std::istringstream lines(help.substr(help.find("\nOptions:\n")));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        std::vector<std::string> names;
        std::istringstream words(line.substr(0, line.find("  ", 2)));
        for (std::string word; words >> word;)
            if (word[0] == '-') names.push_back(word.substr(0, word.find_first_of(",=")));
        options.push_back(names);
    }
    return options;
}

// What --help says the program takes, the manual page and the Windows
// README.txt say too: every option (the manual page every name of it, the
// README.txt one of its names at least) and every extension of a form.
TEST_F(CommandLine, ManualPageAndWindowsReadmeNameEveryOptionAndFormOfTheHelp) {
    const RunResult run = kadrix({"--help"});
    ASSERT_EQ(run.status, 0);
    const std::string manual = manual_text(), windows = file_text(KADRIX_WINDOWS_README);
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(windows.empty());
    const auto options = help_options(run.output);
    EXPECT_GE(options.size(), 7u) << run.output;
    for (const std::vector<std::string>& names : options) {
        bool on_windows = false;
        for (const std::string& name : names) {
            EXPECT_NE(manual.find(name), std::string::npos) << name << " is not in the manual page";
            on_windows = on_windows || windows.find("kadrix.exe " + name) != std::string::npos;
        }
        EXPECT_TRUE(on_windows) << names[0] << " is not in README.txt";
    }
    const std::set<std::string> extensions = extensions_in(run.output.substr(0, run.output.find("\nOptions:\n")));
    EXPECT_GE(extensions.size(), 10u);
    for (const std::string& extension : extensions) {
        EXPECT_NE(manual.find("." + extension), std::string::npos) << extension << " is not in the manual page";
        EXPECT_NE(windows.find("." + extension), std::string::npos) << extension << " is not in README.txt";
    }
}

// The limits of the options are stated once, in code; the help and every
// document give the same numbers.
TEST_F(CommandLine, HelpAndDocumentsGiveTheLimitsTheCodeStates) {
    const std::string jobs = "1 to " + std::to_string(MAX_JOBS);
    const std::string levels = "0 (stored) to " + std::to_string(MAX_PNG_LEVEL);
    const RunResult help = kadrix({"--help"});
    const std::string windows = file_text(KADRIX_WINDOWS_README);
    const std::vector<std::pair<const char*, std::string>> documents = {
        {"--help", help.output}, {"README.md", file_text(KADRIX_README)}, {"kadrix.1", manual_text()},
        {"README.txt", windows}};
    for (const auto& [name, text] : documents) {
        EXPECT_NE(text.find(jobs), std::string::npos) << name << " does not say " << jobs;
        if (text != windows) {
            EXPECT_NE(text.find(levels), std::string::npos) << name << " does not say " << levels;
        }
    }
    EXPECT_NE(windows.find("0 to " + std::to_string(MAX_PNG_LEVEL)), std::string::npos);
    EXPECT_EQ(kadrix({"-j", "0", "disc"}).errors, "kadrix: -j needs a number from " + jobs + ", not '0'\n");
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
    EXPECT_EQ(run.errors, reason("cannot create the folder " + here / "disc/EVEGRAPH.BIN: Not a directory"));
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
    if (root && getpwnam("nobody") == nullptr) CANNOT_RUN_HERE("running as root and there is no user 'nobody'");
    fs::permissions(here.path, fs::perms(0755));
    fs::create_directory(here / "locked");
    fs::permissions(here / "locked", fs::perms(0555));
    link_disc();
    const RunResult run = run_program(KADRIX_BIN, {"-o", "locked/new/pictures", "disc"}, here.path.string(), {},
                                      root ? "nobody" : "");
    if (run.status == 127) CANNOT_RUN_HERE("the user 'nobody' cannot reach kadrix or the test folders here");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "file create errror.[locked/new/pictures]\n");
    EXPECT_EQ(run.errors, reason("cannot create the folder " + here / "locked/new/pictures: Permission denied"));
    EXPECT_FALSE(fs::exists(here / "locked/new"));
}

// The pictures land in the -o folder, whatever the job count.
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
