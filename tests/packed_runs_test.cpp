// Runs of build/kadrix on discs kept in archives as collections keep them:
// a rip's files zipped (Info-ZIP, 7-Zip), a lone track or a CHD zipped, an
// ISO 7-Zipped or gzipped, each made by the tool with its default options. Each must
// give the very files of the disc as a folder, leaving nothing in the
// temporary folder, killed or not; an archive that holds no disc of the run,
// is damaged or names a place outside itself gives the open error and a
// reason that names the archive and the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "disc/packed/packed_archive.h"
#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/shared_fixture.h"
#include "support/temp_folder.h"
#ifdef KADRIX_HAVE_CHD
#include "cd_set.h"
#endif

namespace fs = std::filesystem;

namespace {

// A tool's run that must succeed.
void run_tool(const std::string& tool, const std::vector<std::string>& args, const fs::path& folder) {
    const RunResult run = run_program(find_tool(tool.c_str()), args, folder.string());
    if (run.status != 0) throw std::runtime_error(tool + " failed: " + run.errors);
}

const char* const TOOLS[] = {"zip", "7zz", "gzip", "chdman"};

// The scratch folders that runs left in `temporary`.
size_t leftovers(const fs::path& temporary) { return count_files(temporary); }

class PackedRuns : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete rips;
        rips = nullptr;
    }
    // The tools first, then the fixtures: a builder that throws fails the test.
    void SetUp() override {
        for (const char* tool : TOOLS) REQUIRE_TOOL(tool);
        REQUIRE_TOOL("xorriso");  // the sample ISO
        if (rips != nullptr) return;
        rips = new SampleRips(sample_rips());
        archives = shared_fixture("packed-sets", make_archives);
        reference = sample_pictures(KADRIX_BIN);
    }

    // The archives of the sample disc's rips, made by the tools users make them with.
    static void make_archives(const fs::path& made) {
        const fs::path set = rips->folder / "cue-multi-mode1";
        // The cue and its tracks at the archive's top, as Redump's zips hold them.
        std::vector<std::string> names = {"-q", (made / "Game (Japan).zip").string()};
        for (const auto& entry : fs::directory_iterator(set)) names.push_back(entry.path().filename().string());
        run_tool("zip", names, set);
        // An ISO 7-Zipped, an ISO gzipped, a lone raw track zipped in a folder of the archive.
        fs::copy_file(sample_iso(), made / "game.iso");
        run_tool("7zz", {"a", "-bd", "-bso0", "iso.7z", "game.iso"}, made);
        run_tool("gzip", {"-k", "game.iso"}, made);
        fs::remove(made / "game.iso");
        fs::create_directory(made / "Game");
        fs::copy_file(rips->folder / "cue-single/disc image.bin", made / "Game/disc image.bin");
        run_tool("zip", {"-q", "-r", "track.zip", "Game"}, made);
        fs::remove_all(made / "Game");
#ifdef KADRIX_HAVE_CHD
        // chdman's CHD of the one-file rip, as the rip runs share it.
        const std::string cue = (rips->folder / "cue-single/Game (Japan).cue").string();
        const fs::path chd = shared_fixture("chd-single", [&](const fs::path& folder) {
            create_chd(cue, (folder / "game.chd").string());
        });
        run_tool("zip", {"-q", "-j", (made / "chd.zip").string(), (chd / "game.chd").string()}, made);
#endif
        // Names in Shift_JIS, as a zip made on a Japanese Windows keeps them
        // (no UTF-8 flag): the cue names its track in Shift_JIS too.
        const std::string game_sjis = "\x83\x51\x81\x5B\x83\x80";  // ゲーム
        const fs::path sjis = made / "sjis";
        fs::create_directory(sjis);
        fs::copy_file(rips->folder / "cue-single/disc image.bin", sjis / (game_sjis + ".bin"));
        write_text((sjis / (game_sjis + ".cue")).string(),
                   "FILE \"" + game_sjis + ".bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
        run_tool("zip", {"-q", (made / "sjis.zip").string(), game_sjis + ".cue", game_sjis + ".bin"}, sjis);
        fs::remove_all(sjis);
        // Names in UTF-8 that the zip says are UTF-8 (7-Zip sets the flag; Info-ZIP does not).
        const std::string game_utf8 = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";  // ゲーム
        const fs::path utf8 = made / "utf8";
        fs::create_directory(utf8);
        fs::copy_file(rips->folder / "cue-single/disc image.bin", utf8 / (game_utf8 + ".bin"));
        write_text((utf8 / (game_utf8 + ".cue")).string(),
                   "FILE \"" + game_utf8 + ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
        run_tool("7zz", {"a", "-bd", "-bso0", "-tzip", (made / "utf8.zip").string(), game_utf8 + ".cue", game_utf8 + ".bin"},
                 utf8);
        fs::remove_all(utf8);
    }

    static fs::path archive(const std::string& name) { return archives / name; }

    // Runs on archives (the last argument of each, options before it) that
    // must give the files of the folder and leave nothing in the temporary folder.
    void expect_same_as_folder_leaving_nothing(const std::vector<std::vector<std::string>>& runs) const {
        const fs::path temporary = work.path / "tmp";
        fs::create_directories(temporary);
        for (std::vector<std::string> args : runs) {
            SCOPED_TRACE(args.size() == 1 ? args[0] : args[0] + " " + args[1] + " " + args[2]);
            args.back() = archive(args.back()).string();
            TempFolder output;
            const RunResult run =
                run_program(KADRIX_BIN, args, output.path.string(), {"TMPDIR=" + temporary.string()});
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(run.output, whole_run_lines());
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(first_difference(output.path, reference), "");
            EXPECT_EQ(leftovers(temporary), 0u);
        }
    }

    static SampleRips* rips;
    static fs::path archives;
    static fs::path reference;
    TempFolder work;
};

SampleRips* PackedRuns::rips = nullptr;
fs::path PackedRuns::archives;
fs::path PackedRuns::reference;

// A rip's zip, with one job and the default.
TEST_F(PackedRuns, ZippedRipGivesTheFilesOfTheFolderAndLeavesNothing) {
    expect_same_as_folder_leaving_nothing({{"Game (Japan).zip"}, {"-j", "1", "Game (Japan).zip"}});
}

// Every other kind, each with the default jobs: a 7-Zipped and a gzipped ISO,
// a lone track in a folder of the zip, names in Shift_JIS and in UTF-8 said
// to be UTF-8, a zipped CHD.
TEST_F(PackedRuns, EveryKindOfArchiveGivesTheFilesOfTheFolderAndLeavesNothing) {
    std::vector<std::vector<std::string>> runs = {{"iso.7z"}, {"game.iso.gz"}, {"track.zip"}, {"sjis.zip"}, {"utf8.zip"}};
#ifdef KADRIX_HAVE_CHD
    runs.push_back({"chd.zip"});
#endif
    expect_same_as_folder_leaving_nothing(runs);
}

// Archives that give no disc of the run: the open error quoting the archive,
// and a reason naming it and the file inside.
TEST_F(PackedRuns, ArchivesWithoutADiscOfTheRunNameTheArchiveAndTheFile) {
    const fs::path folder = work.path / "archives";
    fs::create_directory(folder);
    write_text((folder / "readme.txt").string(), "not a disc\n");
    run_tool("zip", {"-q", "text.zip", "readme.txt"}, folder);
    // Cut short inside the first member's data.
    std::vector<uint8_t> bytes = read_file(archive("track.zip").string());
    bytes.resize(bytes.size() / 2);
    write_bytes((folder / "cut.zip").string(), bytes);
    // A zip that names a file outside its folder, as a hostile one does
    // (Python's zipfile writes the name as given; unzip -l lists it).
    const RunResult python = run_program(
        find_tool("python3"),
        {"-c", "import zipfile; z = zipfile.ZipFile('escape.zip', 'w'); z.writestr('../escape.bin', 'x'); z.close()"},
        folder.string());
    ASSERT_EQ(python.status, 0) << python.errors;
    // A file named .zip that is none.
    write_text((folder / "fake.zip").string(), "plain text, no archive at all\n");
    write_bytes((folder / "empty.zip").string(), {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Archives inside archives are not opened, neither alone nor through a
    // playlist that the archive holds: a zip that holds itself cannot recurse.
    fs::copy_file(archive("track.zip"), folder / "inner.zip");
    run_tool("zip", {"-q", "nested.zip", "inner.zip"}, folder);
    write_text((folder / "game.m3u").string(), "inner.zip\n");
    run_tool("zip", {"-q", "playlist.zip", "game.m3u", "inner.zip"}, folder);

    const auto shown = [&](const std::string& name) { return (folder / name).string(); };
    struct Case {
        std::string name;
        std::string reason;  // what standard error must start with, after "kadrix: "
    };
    const std::vector<Case> cases = {
        {"text.zip", shown("text.zip") + ": readme.txt: "},
        {"cut.zip", shown("cut.zip") + ": cannot read member 'Game/disc image.bin': "},
        {"escape.zip",
         shown("escape.zip") + ": member '../escape.bin' names a place outside the archive's folder, which is not unpacked"},
        {"fake.zip", shown("fake.zip") + ": cannot read the archive: "},
        {"empty.zip", shown("empty.zip") + " is a ZIP archive that holds no disc image"},
        {"nested.zip", shown("nested.zip") + " is a ZIP archive that holds no disc image"},
        {"playlist.zip", shown("playlist.zip") + ": game.m3u: "},
    };
    const fs::path temporary = work.path / "tmp";
    fs::create_directory(temporary);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder output;
        const RunResult run =
            run_program(KADRIX_BIN, {shown(c.name)}, output.path.string(), {"TMPDIR=" + temporary.string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "file open error.[" + shown(c.name) + "/EVEGRAPH.BIN]\n");
        EXPECT_EQ(run.errors.substr(0, 8 + c.reason.size()), "kadrix: " + c.reason) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(count_files(output.path), 0u);
        EXPECT_EQ(leftovers(temporary), 0u);
        EXPECT_FALSE(fs::exists(work.path / "escape.bin"));
        EXPECT_FALSE(fs::exists(temporary / "escape.bin"));
    }
}

// A temporary folder that is missing: the reason names it.
TEST_F(PackedRuns, MissingTemporaryFolderIsNamed) {
    const fs::path missing = work.path / "missing";
    TempFolder output;
    const std::string given = archive("track.zip").string();
    const RunResult run = run_program(KADRIX_BIN, {given}, output.path.string(), {"TMPDIR=" + missing.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "file open error.[" + given + "/EVEGRAPH.BIN]\n");
    EXPECT_EQ(run.errors, "kadrix: " + given + ": cannot make a folder to unpack it into in " + missing.string() +
                              ": No such file or directory\n");
    EXPECT_FALSE(fs::exists(missing));
}

// A run killed with SIGKILL while it unpacks: the watcher of its scratch
// folder removes it. The watcher keeps the run's standard error open until
// it is done, so reading that to its end waits for it.
TEST_F(PackedRuns, RunKilledWhileUnpackingLeavesNothingBehind) {
    const fs::path temporary = work.path / "tmp";
    fs::create_directory(temporary);
    TempFolder output;
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const std::string program = KADRIX_BIN;
    const std::string given = archive("iso.7z").string();
    const std::string tmpdir = temporary.string();
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        dup2(errors[1], STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        if (chdir(output.path.c_str()) != 0) _exit(127);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        execl(program.c_str(), program.c_str(), given.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errors[1]);
    // Stopped once the first file being unpacked has bytes in it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool unpacking = false;
    while (!unpacking && std::chrono::steady_clock::now() < deadline) {
        std::error_code ignored;
        for (const auto& folder : fs::directory_iterator(temporary, ignored))
            for (const auto& file : fs::directory_iterator(folder.path(), ignored))
                if (file.is_regular_file(ignored) && file.file_size(ignored) > 0) unpacking = true;
        if (!unpacking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(run, SIGKILL);
    ASSERT_EQ(waitpid(run, nullptr, 0), run);
    ASSERT_TRUE(unpacking) << "the run never started to unpack";
    char byte;
    for (;;) {
        const ssize_t got = read(errors[0], &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    close(errors[0]);
    EXPECT_EQ(leftovers(temporary), 0u);
    EXPECT_EQ(count_files(output.path), 0u);
}

TEST(PackedNames, UnsafeNamesAreRefusedAndOthersJoinedBySlashes) {
    struct Case {
        std::string given;
        std::optional<std::string> safe;
    };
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
