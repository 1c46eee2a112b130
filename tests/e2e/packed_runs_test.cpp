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

// A tool's run that must succeed.
void run_tool(const std::string& tool, const std::vector<std::string>& args, const fs::path& folder) {
    const RunResult run = run_program(find_tool(tool.c_str()), args, folder.string());
    if (run.status != 0) throw std::runtime_error(tool + " failed: " + run.errors + run.output);
}

// What the ECM file's bytes unpack to, through the program's decoder; throws
// on any failure.
std::vector<uint8_t> ecm_decoded(const std::vector<uint8_t>& ecm) {
    size_t at = 0;
    EcmDecoder decoder([&](uint8_t* dest, size_t size) -> std::optional<size_t> {
        const size_t count = std::min(size, ecm.size() - at);
        std::memcpy(dest, ecm.data() + at, count);
        at += count;
        return count;
    });
    std::vector<uint8_t> image;
    for (;;) {
        const std::optional<std::span<const uint8_t>> piece = decoder.next();
        if (!piece) throw std::runtime_error(ecm_fault_text(decoder.fault(), decoder.detail()));
        if (piece->empty()) return image;
        image.insert(image.end(), piece->begin(), piece->end());
    }
}

const char* const TOOLS[] = {"zip", "7zz", "gzip", "chdman", "tar", "xz", "bzip2", "zstd", "lsar"};

// A RAR archive of the folder's regular files (no RAR writer is packaged for
// Debian), trusted once The Unarchiver's lsar tests it whole (Debian's 7-Zip
// has no RAR reader).
void write_rar(RarVersion version, const fs::path& folder, const fs::path& archive) {
    std::vector<RarFile> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back({entry.path().filename().string(), read_file(entry.path().string())});
    write_bytes(archive.string(), rar_stored(version, files));
    run_tool("lsar", {"-t", archive.string()}, folder);
}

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
        // A playlist that names the cue in a folder of the zip, the Windows way.
        const fs::path listed = made / "listed";
        fs::create_directories(listed / "Game");
        fs::copy_file(rips->folder / "cue-single/disc image.bin", listed / "Game/disc image.bin");
        fs::copy_file(rips->folder / "cue-single/Game (Japan).cue", listed / "Game/Game (Japan).cue");
        write_text((listed / "Game.m3u").string(), "#EXTM3U\r\nGame\\Game (Japan).cue\r\n");
        run_tool("zip", {"-q", "-r", (made / "playlist.zip").string(), "Game.m3u", "Game"}, listed);
        fs::remove_all(listed);
        make_other_kinds(made);
    }

    // The rip's files in a tar, alone and compressed by tar's own options;
    // the ISO compressed alone by xz, bzip2 and zstd; the one-file rip in RAR
    // 4 and RAR 5 archives; the ISO in 7-Zip's volumes and in Info-ZIP's
    // split zip, 1 MiB each.
    static void make_other_kinds(const fs::path& made) {
        const fs::path set = rips->folder / "cue-multi-mode1";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(set)) names.push_back(entry.path().filename().string());
        for (const auto& [archive, option] : {std::pair<std::string, std::string>{"rip.tar", "-cf"},
                                              {"rip.tar.gz", "-czf"},
                                              {"rip.tar.xz", "-cJf"},
                                              {"rip.tar.bz2", "-cjf"},
                                              {"rip.tar.zst", "--zstd"}}) {
            std::vector<std::string> args = {option};
            if (option == "--zstd") args.push_back("-cf");
            args.push_back((made / archive).string());
            args.insert(args.end(), names.begin(), names.end());
            run_tool("tar", args, set);
        }
        fs::copy_file(sample_iso(), made / "game.iso");
        run_tool("xz", {"-k", "game.iso"}, made);
        run_tool("bzip2", {"-k", "game.iso"}, made);
        run_tool("zstd", {"-q", "game.iso"}, made);
        fs::create_directory(made / "volumes");
        run_tool("7zz", {"a", "-bd", "-bso0", "-v1m", (made / "volumes/iso.7z").string(), "game.iso"}, made);
        run_tool("zip", {"-q", "-s", "1m", (made / "volumes/iso.zip").string(), "game.iso"}, made);
        fs::remove(made / "game.iso");
        // Apart: lsar takes names that differ by a digit for the volumes of one archive.
        fs::create_directory(made / "rar4");
        fs::create_directory(made / "rar5");
        write_rar(RarVersion::rar4, rips->folder / "cue-single", made / "rar4/rip.rar");
        write_rar(RarVersion::rar5, rips->folder / "cue-single", made / "rar5/rip.rar");
        make_ecm_files(made);
    }

    // ECM files of a MODE1 rip's track and of a MODE2 rip's whole rip (its
    // data track and the audio tracks, of which nothing is rebuilt), each
    // checked to unpack to its very bytes first; given alone, and zipped with
    // the cue that names the track without ".ecm".
    static void make_ecm_files(const fs::path& made) {
        const fs::path ecm = made / "ecm";
        fs::create_directory(ecm);
        const auto encoded = [&](const fs::path& from, const fs::path& to) {
            const std::vector<uint8_t> image = read_file(from.string());
            const std::vector<uint8_t> packed = ecm_encode(image);
            if (ecm_decoded(packed) != image) throw std::runtime_error("the ECM file of " + from.string() + " is not its image");
            write_bytes(to.string(), packed);
        };
        encoded(rips->folder / "cue-single/disc image.bin", ecm / "disc image.bin.ecm");
        encoded(rips->folder / "cue-multi-mode2/Game (Japan) (Track 1).bin", ecm / "mode2.bin.ecm");
        fs::copy_file(rips->folder / "cue-single/Game (Japan).cue", ecm / "Game (Japan).cue");
        run_tool("zip", {"-q", "../ecm.zip", "Game (Japan).cue", "disc image.bin.ecm"}, ecm);
        fs::remove(ecm / "Game (Japan).cue");
        // The cue beside the ECM file of the track it names (as "disc image.bin").
        fs::create_directory(made / "ecm-sheet");
        fs::copy_file(rips->folder / "cue-single/Game (Japan).cue", made / "ecm-sheet/Game (Japan).cue");
        fs::copy_file(ecm / "disc image.bin.ecm", made / "ecm-sheet/disc image.bin.ecm");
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

// --verify of an archive checks the disc inside as its form allows (the
// members' own checksums are checked whenever they are unpacked): the good
// ones convert as before, with nothing on standard error. A zipped cue/bin
// whose frame at sector 5, which no picture needs, is damaged beyond its
// parity converts without it; --verify refuses it, naming the frame in the
// zip, and converts nothing.
TEST_F(PackedRuns, VerifyChecksTheDiscInsideTheArchive) {
    std::vector<std::vector<std::string>> good = {{"--verify", "-j", "4", "Game (Japan).zip"},
                                                  {"--verify", "-j", "4", "track.zip"}};
#ifdef KADRIX_HAVE_CHD
    good.push_back({"--verify", "-j", "4", "chd.zip"});
#endif
    expect_same_as_folder_leaving_nothing(good);

    const fs::path set = work.path / "set";
    fs::create_directory(set);
    fs::copy_file(rips->folder / "cue-single/Game (Japan).cue", set / "Game (Japan).cue");
    std::vector<uint8_t> frames = read_file((rips->folder / "cue-single/disc image.bin").string());
    for (size_t at = 16; at < 16 + 600; ++at) frames.at(5 * 2352 + at) ^= 0x5A;  // more than P and Q can mend
    write_bytes((set / "disc image.bin").string(), frames);
    const fs::path zip = work.path / "damaged.zip";
    run_tool("zip", {"-q", zip.string(), "Game (Japan).cue", "disc image.bin"}, set);
    const fs::path temporary = work.path / "tmp";
    fs::create_directories(temporary);
    const std::vector<std::string> environment = {"TMPDIR=" + temporary.string()};
    {
        TempFolder output;
        const RunResult run = run_program(KADRIX_BIN, {zip.string()}, output.path.string(), environment);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(first_difference(output.path, reference), "");
    }
    TempFolder output;
    const RunResult run = run_program(KADRIX_BIN, {"--verify", zip.string()}, output.path.string(), environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "file read error.[" + zip.string() + "/EVEGRAPH.BIN]\n");
    EXPECT_EQ(run.errors, "kadrix: " + damaged_frame_text(zip.string() + "/disc image.bin", 5, 5) + "\n");
    EXPECT_EQ(count_files(output.path), 0u);
    EXPECT_EQ(leftovers(temporary), 0u);
}

// A rip's zip, with one job and the default.
TEST_F(PackedRuns, ZippedRipGivesTheFilesOfTheFolderAndLeavesNothing) {
    expect_same_as_folder_leaving_nothing({{"Game (Japan).zip"}, {"-j", "1", "Game (Japan).zip"}});
}

// Every other kind, each with the default jobs: a 7-Zipped and a gzipped ISO,
// a lone track in a folder of the zip, names in Shift_JIS and in UTF-8 said
// to be UTF-8, a playlist naming its cue in a folder of the zip, a zipped CHD;
// the rip in a tar, a gzipped, xz, bzip2 and zstd tar, a RAR 4 and a RAR 5;
// the ISO in xz, bzip2 and zstd; 7-Zip's volumes given by their first, a
// split zip given by its first part and by its last; ECM files of a MODE1 and
// a MODE2 track alone, a zip of a cue and the ECM file of the track it names,
// and that cue beside that ECM file.
TEST_F(PackedRuns, EveryKindOfArchiveGivesTheFilesOfTheFolderAndLeavesNothing) {
    std::vector<std::vector<std::string>> runs = {
        {"iso.7z"},       {"game.iso.gz"},  {"track.zip"},    {"sjis.zip"},           {"utf8.zip"},
        {"playlist.zip"}, {"rip.tar"},      {"rip.tar.gz"},   {"rip.tar.xz"},         {"rip.tar.bz2"},
        {"rip.tar.zst"},  {"rar4/rip.rar"}, {"rar5/rip.rar"}, {"game.iso.xz"},        {"game.iso.bz2"},
        {"game.iso.zst"}, {"volumes/iso.7z.001"}, {"volumes/iso.z01"}, {"volumes/iso.zip"},
        {"ecm/disc image.bin.ecm"}, {"ecm/mode2.bin.ecm"}, {"ecm.zip"}, {"ecm-sheet/Game (Japan).cue"}};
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
        {"cut.zip", shown("cut.zip") + ": member 'Game/disc image.bin': the archive ends early"},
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

// Whether the run `pid` has a file in `temporary` open that has bytes in it,
// named or not (unpacked files have no name until the archive is all unpacked).
bool writes_into(pid_t pid, const fs::path& temporary) {
    std::error_code ignored;
    const std::string inside = temporary.string() + "/";
    for (const auto& open : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(open.path(), ignored).string();
        if (target.compare(0, inside.size(), inside) == 0 && fs::is_regular_file(open.path(), ignored) &&
            fs::file_size(open.path(), ignored) > 0)
            return true;
    }
    return false;
}

// A run of build/kadrix on `given` started in `output`, its temporary folder
// `temporary`, its standard output thrown away; `in_child` runs first in the
// forked process, which already has the run's process id (it may only make
// system calls). The read end of a pipe that is the run's standard error.
struct StartedRun {
    pid_t pid;
    int errors;
};

StartedRun start_run(const std::string& given, const fs::path& output, const fs::path& temporary,
                     const std::function<void()>& in_child = [] {}) {
    int errors[2];
    if (pipe(errors) != 0) throw std::runtime_error("no pipe");
    const std::string program = KADRIX_BIN;
    const std::string tmpdir = temporary.string();
    const pid_t run = fork();
    if (run < 0) throw std::runtime_error("no process");
    if (run == 0) {
        dup2(errors[1], STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        if (chdir(output.c_str()) != 0) _exit(127);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        in_child();
        execl(program.c_str(), program.c_str(), given.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errors[1]);
    return {run, errors[0]};
}

// What was written on `descriptor` until its end, which it then closes. A
// run's watcher holds its standard error until the scratch folder is gone.
std::string read_to_end(int descriptor) {
    std::string text;
    char bytes[256];
    for (;;) {
        const ssize_t got = read(descriptor, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(bytes, static_cast<size_t>(got));
    }
    close(descriptor);
    return text;
}

// A run killed with SIGKILL while it unpacks leaves nothing: its files have
// no name yet, and where the system has no unnamed files the watcher of its
// scratch folder removes them.
TEST_F(PackedRuns, RunKilledWhileUnpackingLeavesNothingBehind) {
    const fs::path temporary = work.path / "tmp";
    fs::create_directory(temporary);
    TempFolder output;
    const StartedRun run = start_run(archive("iso.7z").string(), output.path, temporary);
    // Stopped once the first file being unpacked has bytes in it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool unpacking = false;
    while (!unpacking && std::chrono::steady_clock::now() < deadline) {
        unpacking = writes_into(run.pid, temporary);
        if (!unpacking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(run.pid, SIGKILL);
    ASSERT_EQ(waitpid(run.pid, nullptr, 0), run.pid);
    ASSERT_TRUE(unpacking) << "the run never started to unpack";
    read_to_end(run.errors);
    EXPECT_EQ(leftovers(temporary), 0u);
    EXPECT_EQ(count_files(output.path), 0u);
}

// Folders planted under the names that runs once took, "kadrix-PID-0" to
// "-99" for the very process id of the run, as another user of the temporary
// folder could plant them: the run unpacks into a folder of its own and
// leaves them and what they hold as they are.
TEST_F(PackedRuns, FoldersPlantedUnderThePredictableNamesDoNotDisturbARun) {
    const fs::path temporary = work.path / "tmp";
    fs::create_directory(temporary);
    TempFolder output;
    const std::string tmpdir = temporary.string();
    const StartedRun run = start_run(archive("Game (Japan).zip").string(), output.path, temporary, [&] {
        char name[4096];
        for (int n = 0; n < 100; ++n) {
            std::snprintf(name, sizeof name, "%s/kadrix-%d-%d", tmpdir.c_str(), static_cast<int>(getpid()), n);
            if (mkdir(name, 0755) != 0) _exit(126);
            std::strncat(name, "/theirs.txt", sizeof name - std::strlen(name) - 1);
            const int theirs = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (theirs < 0 || write(theirs, "theirs", 6) != 6) _exit(126);
            close(theirs);
        }
    });
    const std::string errors = read_to_end(run.errors);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(first_difference(output.path, reference), "");
    EXPECT_EQ(leftovers(temporary), 100u);
    for (const auto& planted : fs::directory_iterator(temporary)) {
        EXPECT_EQ(count_files(planted.path()), 1u) << planted.path();
        const std::vector<uint8_t> theirs = read_file((planted.path() / "theirs.txt").string());
        EXPECT_EQ(std::string(theirs.begin(), theirs.end()), "theirs") << planted.path();
    }
}

// A copy of `from` at `to` with the byte at `at` (from the end when negative)
// changed by `mask`.
void write_flipped(const fs::path& from, const fs::path& to, int64_t at, uint8_t mask) {
    std::vector<uint8_t> bytes = read_file(from.string());
    bytes.at(static_cast<size_t>(at < 0 ? static_cast<int64_t>(bytes.size()) + at : at)) ^= mask;
    write_bytes(to.string(), bytes);
}

// `folder` filled with the pictures of `reference`, as an earlier run left them.
void copy_pictures(const fs::path& reference, const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(reference)) fs::copy_file(entry.path(), folder / entry.path().filename());
}

// A failed run on `archive`: the open error, the reason starting with `reason`
// on its `lines` lines of standard error, the pictures of an earlier run as
// they were and nothing left in the temporary folder.
void expect_refused(const fs::path& archive, const std::string& reason, const fs::path& pictures,
                    const fs::path& temporary, long lines = 1) {
    SCOPED_TRACE(archive.filename().string());
    TempFolder output;
    copy_pictures(pictures, output.path);
    const RunResult run =
        run_program(KADRIX_BIN, {archive.string()}, output.path.string(), {"TMPDIR=" + temporary.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "file open error.[" + archive.string() + "/EVEGRAPH.BIN]\n");
    EXPECT_EQ(run.errors.substr(0, 8 + reason.size()), "kadrix: " + reason) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), lines) << run.errors;
    EXPECT_EQ(first_difference(output.path, pictures), "");
    EXPECT_EQ(leftovers(temporary), 0u);
}

// The uncompressed size that a zip's local header and central directory give
// for the member `name`, made `size`.
void claim_zip_size(std::vector<uint8_t>& zip, const std::string& name, uint32_t size) {
    const auto put = [&](size_t at) {
        for (int i = 0; i < 4; ++i) zip.at(at + i) = static_cast<uint8_t>(size >> (8 * i));
    };
    const auto named_at = [&](size_t at) { return std::equal(name.begin(), name.end(), zip.begin() + at); };
    int found = 0;
    for (size_t at = 0; at + 46 + name.size() <= zip.size(); ++at) {
        if (zip[at] != 'P' || zip[at + 1] != 'K') continue;
        if (zip[at + 2] == 3 && zip[at + 3] == 4 && named_at(at + 30) && zip[at + 26] == name.size()) {
            put(at + 22);
            ++found;
        }
        if (zip[at + 2] == 1 && zip[at + 3] == 2 && named_at(at + 46) && zip[at + 28] == name.size()) {
            put(at + 24);
            ++found;
        }
    }
    if (found != 2) throw std::runtime_error("no headers of " + name + " in the zip");
}

// Archives made by zip, 7-Zip, gzip, tar with xz, bzip2 and zstd with their
// default options (and RAR archives written to the format), then one bit or
// byte changed in the compressed data or in the stored CRC: each refused
// naming the archive and the member, before any picture is written.
TEST_F(PackedRuns, DamagedContainersAreRefusedNamingTheArchiveAndTheMember) {
    const fs::path folder = work.path / "damaged";
    const fs::path temporary = work.path / "tmp";
    fs::create_directories(folder / "iso");
    fs::create_directory(temporary);
    fs::copy_file(sample_iso(), folder / "iso/game.iso");
    run_tool("zip", {"-q", (folder / "iso.zip").string(), "game.iso"}, folder / "iso");
    const auto shown = [&](const std::string& name) { return (folder / name).string(); };
    struct Case {
        fs::path from;
        std::string name;
        int64_t at;  // from the end when negative
        uint8_t mask;
        std::string reason;
    };
    const int64_t gz_middle = static_cast<int64_t>(fs::file_size(archive("game.iso.gz")) / 2);
    const int64_t zip_middle = static_cast<int64_t>(fs::file_size(folder / "iso.zip") / 2);
    const int64_t seven_middle = static_cast<int64_t>(fs::file_size(archive("iso.7z")) / 2);
    const auto middle = [&](const std::string& name) { return static_cast<int64_t>(fs::file_size(archive(name)) / 2); };
    const std::vector<Case> cases = {
        // gzip: deflate has no check of its own, the trailer's CRC-32 and size catch it.
        {archive("game.iso.gz"), "data.iso.gz", gz_middle, 0x10,
         shown("data.iso.gz") + ": member 'data.iso': damaged: its bytes have the CRC-32 "},
        {archive("game.iso.gz"), "crc.iso.gz", -8, 0x01,
         shown("crc.iso.gz") + ": member 'crc.iso': damaged: its bytes have the CRC-32 "},
        {archive("game.iso.gz"), "size.iso.gz", -4, 0x01,
         shown("size.iso.gz") + ": member 'size.iso': damaged: it unpacks to "},
        // zip: the member's CRC-32 in its local header, or its deflated bytes.
        {folder / "iso.zip", "crc.zip", 14, 0x01, shown("crc.zip") + ": cannot read member 'game.iso': ZIP bad CRC"},
        {folder / "iso.zip", "data.zip", zip_middle, 0x10, shown("data.zip") + ": cannot read member 'game.iso': "},
        // 7z: its LZMA2 stream, whose decoder and the file's CRC-32 catch it.
        {archive("iso.7z"), "data.7z", seven_middle, 0x10, shown("data.7z") + ": cannot read member 'game.iso': "},
        // A gzipped tar: libarchive checks no gzip trailer; zlib, over the whole file, does.
        {archive("rip.tar.gz"), "crc.tar.gz", -8, 0x01,
         shown("crc.tar.gz") + ": damaged: its gzip stream fails its CRC-32 or size"},
        // xz, bzip2 and zstd tars: the streams' own checks, by their libraries.
        {archive("rip.tar.xz"), "data.tar.xz", middle("rip.tar.xz"), 0x10, shown("data.tar.xz") + ": cannot read "},
        {archive("rip.tar.bz2"), "data.tar.bz2", middle("rip.tar.bz2"), 0x10, shown("data.tar.bz2") + ": cannot read "},
        {archive("rip.tar.zst"), "data.tar.zst", middle("rip.tar.zst"), 0x10, shown("data.tar.zst") + ": cannot read "},
        // RAR 4 and 5, stored: the file's CRC-32 in its header (which libarchive
        // checks only for a file it unpacks).
        {archive("rar4/rip.rar"), "data4.rar", middle("rar4/rip.rar"), 0x10,
         shown("data4.rar") + ": member 'disc image.bin': damaged: its bytes have the CRC-32 "},
        {archive("rar5/rip.rar"), "data5.rar", middle("rar5/rip.rar"), 0x10,
         shown("data5.rar") + ": member 'disc image.bin': damaged: its bytes have the CRC-32 "},
    };
    for (const Case& c : cases) {
        write_flipped(c.from, folder / c.name, c.at, c.mask);
        expect_refused(folder / c.name, c.reason, reference, temporary);
    }
    // Headers that give the member one byte less than it holds: libarchive's
    // reason, whose text ends in a line feed, on its one line.
    std::vector<uint8_t> zip = read_file((folder / "iso.zip").string());
    const auto iso_size = static_cast<uint32_t>(fs::file_size(sample_iso()));
    claim_zip_size(zip, "game.iso", iso_size - 1);
    write_bytes((folder / "size.zip").string(), zip);
    expect_refused(folder / "size.zip",
                   shown("size.zip") + ": cannot read member 'game.iso': ZIP uncompressed data is wrong size (read " +
                       std::to_string(iso_size) + ", expected " + std::to_string(iso_size - 1) + ")\n",
                   reference, temporary);
}

// A gzip file of two streams, as `gzip -c a >> game.iso.gz` makes one: the
// image whole, each stream checked by its own trailer; bytes after the last
// stream that are none are damage.
TEST_F(PackedRuns, GzipOfSeveralStreamsIsReadWholeAndOtherBytesAfterItAreRefused) {
    const fs::path folder = work.path / "streams";
    const fs::path temporary = work.path / "tmp";
    fs::create_directories(folder);
    fs::create_directory(temporary);
    const std::vector<uint8_t> iso = read_file(sample_iso().string());
    const size_t half = iso.size() / 2;
    write_bytes((folder / "a").string(), std::vector<uint8_t>(iso.begin(), iso.begin() + half));
    write_bytes((folder / "b").string(), std::vector<uint8_t>(iso.begin() + half, iso.end()));
    run_tool("gzip", {"a", "b"}, folder);
    std::vector<uint8_t> two = read_file((folder / "a.gz").string());
    const std::vector<uint8_t> second = read_file((folder / "b.gz").string());
    two.insert(two.end(), second.begin(), second.end());
    write_bytes((folder / "two.iso.gz").string(), two);
    const std::string more = "more bytes";
    two.insert(two.end(), more.begin(), more.end());
    write_bytes((folder / "after.iso.gz").string(), two);

    TempFolder output;
    const RunResult run = run_program(KADRIX_BIN, {(folder / "two.iso.gz").string()}, output.path.string(),
                                      {"TMPDIR=" + temporary.string()});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(first_difference(output.path, reference), "");
    expect_refused(folder / "after.iso.gz",
                   (folder / "after.iso.gz").string() +
                       ": member 'after.iso': damaged: bytes that are no gzip stream follow the stream's end",
                   reference, temporary);
}

// A rip's zip that holds more than the disc: a member of another folder whose
// CRC-32 is wrong and one whose headers say it is larger than any CD image.
// The run reads the cue and the tracks it names and nothing else; a member
// that the disc needs and that is larger than any CD image is refused before
// a byte of it is read.
TEST_F(PackedRuns, OnlyTheMembersThatTheDiscNeedsAreUnpackedEachAtMostACdImage) {
    const fs::path folder = work.path / "members";
    const fs::path temporary = work.path / "tmp";
    fs::create_directories(folder / "set/Extras");
    fs::create_directory(temporary);
    for (const auto& entry : fs::directory_iterator(rips->folder / "cue-multi-mode1"))
        fs::copy_file(entry.path(), folder / "set" / entry.path().filename());
    write_text((folder / "set/Extras/bonus.dat").string(), std::string(100000, 'b'));
    write_text((folder / "set/Extras/huge.bin").string(), std::string(100000, 'h'));
    std::vector<std::string> args = {"-q", "-r", (folder / "more.zip").string(), "."};
    run_tool("zip", args, folder / "set");
    std::vector<uint8_t> zip = read_file((folder / "more.zip").string());
    claim_zip_size(zip, "Extras/huge.bin", 0xFFFFFFF0u);
    write_bytes((folder / "more.zip").string(), zip);
    {
        // The bonus's CRC-32 in its local header, wrong.
        std::vector<uint8_t> bytes = read_file((folder / "more.zip").string());
        const std::string name = "Extras/bonus.dat";
        const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) - bytes.begin();
        bytes.at(static_cast<size_t>(at) - 30 + 14) ^= 0x01;
        write_bytes((folder / "more.zip").string(), bytes);
    }
    TempFolder output;
    const RunResult run = run_program(KADRIX_BIN, {(folder / "more.zip").string()}, output.path.string(),
                                      {"TMPDIR=" + temporary.string()});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(first_difference(output.path, reference), "");
    EXPECT_EQ(leftovers(temporary), 0u);

    // The ISO alone, its headers saying 4 GiB.
    fs::create_directory(folder / "iso");
    fs::copy_file(sample_iso(), folder / "iso/game.iso");
    run_tool("zip", {"-q", (folder / "huge.zip").string(), "game.iso"}, folder / "iso");
    zip = read_file((folder / "huge.zip").string());
    claim_zip_size(zip, "game.iso", 0xFFFFFFF0u);
    write_bytes((folder / "huge.zip").string(), zip);
    expect_refused(folder / "huge.zip",
                   (folder / "huge.zip").string() + ": member 'game.iso': its header gives 4294967280 bytes, more than the " +
                       std::to_string(PACKED_MEMBER_CAP) + " bytes that any CD image can be; it is not unpacked",
                   reference, temporary);
}

// The bound on a stream whose header says nothing of its size (a gzip file),
// or less than it holds: unpacking stops once it passes the bound, with the
// member's file no larger than the bound and a buffer.
TEST_F(PackedRuns, UnpackingStopsWhereAMemberPassesTheBound) {
    constexpr uint64_t cap = 1 << 20;
    std::vector<uint8_t> buffer(64 * 1024);
    struct Case {
        std::string name;
        PackedKind kind;
        uint64_t header_size;  // what the error carries: the header's, or 0 for a stream
    };
    const std::vector<Case> cases = {{"game.iso.gz", PackedKind::gzip, 0},
                                     {"iso.7z", PackedKind::seven_zip, fs::file_size(sample_iso())}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = host::ScratchFolder::create();
        ASSERT_TRUE(folder);
        const Unpacked unpacked = unpack_archive(archive(c.name).string(), c.kind, **folder, buffer, cap);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().fault, PackedFault::too_large);
        EXPECT_EQ(unpacked.error().size, c.header_size);
        EXPECT_EQ(unpacked.error().member, "game.iso");
        std::error_code ignored;
        const uint64_t written = fs::file_size(fs::path((*folder)->path()) / "game.iso", ignored);
        EXPECT_LE(written == static_cast<uint64_t>(-1) ? 0 : written, cap + buffer.size());
    }
}

// A sheet or playlist inside an archive that names a place outside it (an
// absolute name, a drive, "..") is not followed, even to a file that is
// there: the reason names the archive, the sheet and its line.
TEST_F(PackedRuns, SheetsAndPlaylistsInsideAnArchiveNameOnlyItsMembers) {
    const fs::path folder = work.path / "sheets";
    const fs::path temporary = work.path / "tmp";
    fs::create_directories(folder / "in/Game");
    fs::create_directory(temporary);
    const std::string track = (rips->folder / "cue-single/disc image.bin").string();
    const std::string cue_rest = " BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    const auto zip_of = [&](const std::string& zip, const std::vector<std::pair<std::string, std::string>>& files) {
        fs::remove_all(folder / "in");
        fs::create_directories(folder / "in");
        std::vector<std::string> args = {"-q", (folder / zip).string()};
        for (const auto& [name, text] : files) {
            fs::create_directories((folder / "in" / name).parent_path());
            write_text((folder / "in" / name).string(), text);
            args.push_back(name);
        }
        run_tool("zip", args, folder / "in");
    };
    const auto shown = [&](const std::string& name) { return (folder / name).string(); };
    zip_of("absolute.zip", {{"game.cue", "FILE \"" + track + "\"" + cue_rest}});
    zip_of("up.zip", {{"Game/game.cue", "REM made elsewhere\nFILE \"../../disc image.bin\"" + cue_rest},
                      {"disc image.bin", "not reached"}});
    zip_of("drive.zip", {{"game.cue", "FILE \"C:\\rips\\disc image.bin\"" + cue_rest}});
    zip_of("list-up.zip", {{"game.m3u", "#EXTM3U\n../sheets/game.cue\n"}});
    zip_of("list-cue.zip", {{"game.m3u", "Game/game.cue\n"}, {"Game/game.cue", "FILE \"" + track + "\"" + cue_rest}});
    const std::string outside = "\" names a place outside the archive, which is not read";
    struct Case {
        std::string name;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"absolute.zip", shown("absolute.zip") + ": game.cue: " + shown("absolute.zip") + "/game.cue line 1: \"" + track + outside},
        {"up.zip", shown("up.zip") + ": Game/game.cue: " + shown("up.zip") + "/Game/game.cue line 2: \"../../disc image.bin" + outside},
        {"drive.zip", shown("drive.zip") + ": game.cue: " + shown("drive.zip") + "/game.cue line 1: \"C:\\rips\\disc image.bin" + outside},
        {"list-up.zip", shown("list-up.zip") + ": game.m3u: " + shown("list-up.zip") + "/game.m3u line 2: \"../sheets/game.cue" + outside},
    };
    // The file that the sheets reach for is where they say, for a reader that would follow them.
    fs::create_directories(folder / "sheets");
    fs::copy_file(rips->folder / "cue-single/Game (Japan).cue", folder / "sheets/game.cue");
    fs::copy_file(track, folder / "sheets/disc image.bin");
    for (const Case& c : cases) expect_refused(folder / c.name, c.reason, reference, temporary);
    // The playlist's cue is tried alone, then through the playlist: the cue's line both times.
    const std::string cue_line = shown("list-cue.zip") + "/Game/game.cue line 1: \"" + track + outside;
    expect_refused(folder / "list-cue.zip",
                   shown("list-cue.zip") + ": Game/game.cue: " + cue_line + "\nkadrix: " + shown("list-cue.zip") +
                       ": game.m3u: " + cue_line,
                   reference, temporary, 2);
}

// Archives cut short, split into volumes (7-Zip's, Info-ZIP's) of which one
// is missing or cut, or too small to be one: the archive's own words, not
// libarchive's silence.
TEST_F(PackedRuns, CutSplitAndTinyArchivesSaySo) {
    const fs::path folder = work.path / "cut";
    const fs::path temporary = work.path / "tmp";
    fs::create_directories(folder / "iso");
    fs::create_directory(temporary);
    const std::vector<uint8_t> seven = read_file(archive("iso.7z").string());
    const std::vector<uint8_t> gz = read_file(archive("game.iso.gz").string());
    write_bytes((folder / "cut.7z").string(), std::vector<uint8_t>(seven.begin(), seven.begin() + seven.size() / 2));
    write_bytes((folder / "cut.iso.gz").string(), std::vector<uint8_t>(gz.begin(), gz.end() - 4));
    write_bytes((folder / "tiny.iso.gz").string(), std::vector<uint8_t>(gz.begin(), gz.begin() + 5));
    // 7-Zip's volumes of the ISO, 8 MiB each.
    fs::copy_file(sample_iso(), folder / "iso/game.iso");
    run_tool("7zz", {"a", "-bd", "-bso0", "-v8m", (folder / "split.7z").string(), "game.iso"}, folder / "iso");
    size_t parts = 0;
    while (fs::exists(folder / ("split.7z.00" + std::to_string(parts + 1)))) ++parts;
    ASSERT_GE(parts, 3u);
    const std::string all = std::to_string(parts);
    const auto shown = [&](const std::string& name) { return (folder / name).string(); };
    expect_refused(folder / "cut.7z",
                   shown("cut.7z") + ": the archive ends early: it holds " + std::to_string(seven.size() / 2) + " of the " +
                       std::to_string(seven.size()) + " bytes that its start header gives",
                   reference, temporary);
    expect_refused(folder / "cut.iso.gz", shown("cut.iso.gz") + ": member 'cut.iso': the archive ends early", reference,
                   temporary);
    expect_refused(folder / "tiny.iso.gz", shown("tiny.iso.gz") + " holds 5 bytes, too few for a gzip file of an image",
                   reference, temporary);
    // The last volume cut short: the set holds less than its start header gives.
    const std::string last = "split.7z.00" + all;
    const std::vector<uint8_t> tail = read_file(shown(last));
    write_bytes(shown(last), std::vector<uint8_t>(tail.begin(), tail.end() - 1));
    expect_refused(folder / "split.7z.001", shown("split.7z.001") + ": the archive ends early: it holds ", reference,
                   temporary);
    fs::remove(folder / "split.7z.002");
    expect_refused(folder / "split.7z.001",
                   shown("split.7z.001") + " is one part of a split archive: part 2 of " + all + " missing (" +
                       shown("split.7z.002") + ")",
                   reference, temporary);
    // Info-ZIP's split zip: split.z01, split.z02 ... and split.zip, the last part, which says how many there are.
    run_tool("zip", {"-q", "-s", "8m", (folder / "split.zip").string(), "game.iso"}, folder / "iso");
    size_t zip_parts = 1;
    while (fs::exists(folder / ("split.z0" + std::to_string(zip_parts)))) ++zip_parts;
    ASSERT_GE(zip_parts, 3u);
    const std::string zip_all = std::to_string(zip_parts);
    fs::remove(folder / "split.z02");
    for (const std::string part : {"split.zip", "split.z01"})
        expect_refused(folder / part,
                       shown(part) + " is one part of a split archive: part 2 of " + zip_all + " missing (" +
                           shown("split.z02") + ")",
                       reference, temporary);
}

// ECM files cut short, with a byte of a frame's kept bytes changed, with
// bytes after their EDC, or holding no record: refused naming the file and
// the image it holds, alone, inside a zip and beside a cue that names the image.
TEST_F(PackedRuns, DamagedEcmFilesAreRefusedNamingTheFile) {
    const fs::path folder = work.path / "ecm";
    const fs::path temporary = work.path / "tmp";
    fs::create_directories(folder / "zipped");
    fs::create_directory(temporary);
    const std::vector<uint8_t> ecm = read_file(archive("ecm/disc image.bin.ecm").string());
    const auto shown = [&](const std::string& name) { return (folder / name).string(); };
    std::vector<uint8_t> flipped = ecm;
    flipped.at(flipped.size() / 2) ^= 0x10;
    std::vector<uint8_t> trailing = ecm;
    trailing.push_back(0);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string reason;  // after "member 'NAME': damaged: "
    };
    const std::vector<Case> cases = {
        {"cut.bin.ecm", std::vector<uint8_t>(ecm.begin(), ecm.begin() + static_cast<long>(ecm.size() / 2)),
         "it ends before its end mark and EDC"},
        {"edc.bin.ecm", std::vector<uint8_t>(ecm.begin(), ecm.end() - 1), "it ends before its end mark and EDC"},
        {"empty.bin.ecm", {'E', 'C', 'M', 0}, "it ends before its end mark and EDC"},
        {"data.bin.ecm", flipped, "the EDC of what it unpacks to is "},
        {"trailing.bin.ecm", trailing, "bytes that are no ECM record follow its end"},
    };
    for (const Case& c : cases) {
        write_bytes(shown(c.name), c.bytes);
        const std::string image = c.name.substr(0, c.name.size() - 4);
        expect_refused(folder / c.name, shown(c.name) + ": member '" + image + "': damaged: " + c.reason, reference,
                       temporary);
        write_bytes((folder / "zipped" / c.name).string(), c.bytes);
        run_tool("zip", {"-q", "-0", "../" + c.name + ".zip", c.name}, folder / "zipped");
        expect_refused(folder / (c.name + ".zip"),
                       shown(c.name + ".zip") + ": member '" + c.name + "': damaged: " + c.reason, reference, temporary);
        // Beside a cue that names its image: the reason names the ECM file.
        const fs::path sheet = folder / (image + ".cue");
        write_text(sheet.string(), "FILE \"" + image + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
        expect_refused(sheet, shown(c.name) + ": member '" + image + "': damaged: " + c.reason, reference, temporary);
    }
}

// The address and thread sanitizers both reserve shadow memory far larger
// than the limits below.
// The test is left out of such a build, not skipped there.
#if !KADRIX_UNDER_A_SANITIZER
// A 7-Zipped ISO under limits of the address space (RLIMIT_AS, the shell's
// ulimit -v) from where the program starts to where its LZMA2 dictionary
// fits: the folder's files, or the memory failure; never a damaged archive.
TEST_F(PackedRuns, SevenZipUnderAddressSpaceLimitsGivesTheFilesOrTheMemoryFailure) {
    static constexpr int LIMITS_KIB[] = {10000, 12000, 16000, 24000, 32000, 48000, 128000};
    bool started = false, short_of_memory = false, whole = false;
    for (const int limit : LIMITS_KIB) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        TempFolder output;
        const RunResult run = run_program(
            "/bin/sh", {"-c", "ulimit -v " + std::to_string(limit) + " && exec \"$0\" \"$@\"", KADRIX_BIN, archive("iso.7z").string()},
            output.path.string());
        if (run.status == 127 && !started) continue;  // the libraries do not fit: no run at all
        started = true;
        if (run.status == 0) {
            whole = true;
            EXPECT_EQ(first_difference(output.path, reference), "");
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_EQ(run.output, MEMORY_LINE) << run.errors;
        EXPECT_EQ(run.errors.substr(0, 21), "kadrix: out of memory") << run.errors;
        short_of_memory = true;
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(short_of_memory) << "no limit was low enough for the memory failure";
    EXPECT_TRUE(whole) << "no limit was high enough for the run";
}
#endif  // !KADRIX_UNDER_A_SANITIZER

#ifdef KADRIX_HAVE_CHD
// A CHD made against a parent (chdman createcd -op), zipped with its parent,
// a CHD of another disc: the parent is unpacked beside the child, as the CHD
// reader looks for it there.
TEST_F(PackedRuns, ZippedChildChdFindsItsParentInTheZip) {
    const fs::path folder = work.path / "chd";
    fs::create_directories(folder / "other");
    write_text((folder / "other/README.TXT").string(), "another disc\n");
    run_tool("xorriso", {"-as", "mkisofs", "-quiet", "-o", (folder / "other.iso").string(), (folder / "other").string()},
             folder);
    write_text((folder / "other.cue").string(), "FILE \"other.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    create_chd((folder / "other.cue").string(), (folder / "Other.chd").string());
    create_chd((rips->folder / "cue-single/Game (Japan).cue").string(), (folder / "Game.chd").string(),
               {"-op", (folder / "Other.chd").string()});
    run_tool("zip", {"-q", "-0", (folder / "child.zip").string(), "Game.chd", "Other.chd"}, folder);
    const fs::path temporary = work.path / "tmp";
    fs::create_directory(temporary);
    TempFolder output;
    const RunResult run = run_program(KADRIX_BIN, {(folder / "child.zip").string()}, output.path.string(),
                                      {"TMPDIR=" + temporary.string()});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(first_difference(output.path, reference), "");
    EXPECT_EQ(leftovers(temporary), 0u);
}
#endif

}  // namespace
