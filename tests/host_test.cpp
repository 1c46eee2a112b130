// The host layer's own parts: what a path names and the operations on it
// (host_path), the text encodings of names (text_encoding), the Shift_JIS
// reading of a sheet's file names (find_beside), and when the console window
// stays open, and the scratch folder that archives are unpacked into.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <regex>

#include "host/console.h"
#include "host/host_files.h"
#include "host/host_path.h"
#include "host/scratch_folder.h"
#include "host/text_encoding.h"
#include "support/files.h"
#include "support/short_of_memory.h"
#include "support/temp_folder.h"

namespace {

// "ゲーム" (game) in UTF-8 and in Shift_JIS.
const std::string GAME_UTF8 = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";
const std::string GAME_SHIFT_JIS = "\x83\x51\x81\x5B\x83\x80";

TEST(HostPath, KindsAndSizes) {
    TempFolder temp;
    write_text(temp / "track.bin", "12345");
    std::filesystem::create_directory(temp / "folder");
    std::filesystem::create_symlink(temp / "track.bin", temp / "link.bin");
    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
    write_text(temp / (GAME_UTF8 + ".cue"), "x");

    struct Case {
        std::string path;
        host::PathKind kind;
        uint64_t size;
    };
    const std::vector<Case> cases = {
        {temp / "track.bin", host::PathKind::regular, 5},
        {temp / "link.bin", host::PathKind::regular, 5},
        {temp / (GAME_UTF8 + ".cue"), host::PathKind::regular, 1},
        {temp / "folder", host::PathKind::folder, 0},
        {temp / "fifo", host::PathKind::other, 0},
        {temp / "none", host::PathKind::missing, 0},
        {temp / "track.bin/inside", host::PathKind::missing, 0},  // a file where a folder should be
        {"", host::PathKind::missing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const host::PathInfo info = host::path_info(c.path);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.size, c.size);
    }
}

TEST(HostPath, ListsAFolderWithoutItsDots) {
    TempFolder temp;
    write_text(temp / "a.bin", "");
    write_text(temp / (GAME_UTF8 + ".bin"), "");
    std::vector<std::string> names = host::folder_names(temp.path.string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", GAME_UTF8 + ".bin"}));
    EXPECT_TRUE(host::folder_names(temp / "none").empty());
}

#if KADRIX_ALLOCATIONS_CAN_BE_REFUSED  // the sanitizers end the process when memory runs out
// What a lookup of names does where no allocation succeeds: std::bad_alloc,
// which the run reports as its memory failure, never an answer that a name is
// missing (a folder "without" names, a name "without" a normal form).
TEST(HostPath, ShortOfMemoryNamesAreTheMemoryFailure) {
    TempFolder temp;
    write_text(temp / "a.bin", "");
    const std::string folder = temp.path.string();
    const auto bad_alloc_or_answer = [](const std::function<void()>& lookup) {
        try {
            lookup();
            return 1;
        } catch (const std::bad_alloc&) {
            return 0;
        }
    };
    const int listed = run_short_of_memory([&] { return bad_alloc_or_answer([&] { (void)host::folder_names(folder); }); });
    EXPECT_EQ(listed, 0) << "the folder's listing";
    const int converted =
        run_short_of_memory([&] { return bad_alloc_or_answer([&] { (void)host::shift_jis_to_utf8(GAME_SHIFT_JIS); }); });
    EXPECT_EQ(converted, 0) << "iconv's Shift_JIS";
#ifdef KADRIX_HAVE_UNICODE_FORMS
    const std::string decomposed = "\xE3\x82\xB1\xE3\x82\x99.bin";  // ゲ as ケ and its dakuten
    ASSERT_EQ(host::composed_form(decomposed), "\xE3\x82\xB2.bin");
    const int composed =
        run_short_of_memory([&] { return bad_alloc_or_answer([&] { (void)host::composed_form(decomposed); }); });
    EXPECT_EQ(composed, 0) << "utf8proc's normal form";
#endif
}
#endif

TEST(HostPath, CreatesNewFilesOnlyAndReplacesByRenaming) {
    TempFolder temp;
    const std::string name = temp / (GAME_UTF8 + ".BMP");
    const auto created = host::create_new_file(name);
    ASSERT_TRUE(created);
    const int descriptor = *created;
    ASSERT_EQ(write(descriptor, "new", 3), 3);
    close(descriptor);
    const auto again = host::create_new_file(name);  // never an existing file
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().number, EEXIST);

    write_text(temp / "old.BMP", "old");
    EXPECT_FALSE(host::replace_file(name, temp / "old.BMP").has_value());
    EXPECT_EQ(host::path_info(name).kind, host::PathKind::missing);
    EXPECT_EQ(host::path_info(temp / "old.BMP").size, 3u);
    EXPECT_TRUE(host::remove_file(temp / "old.BMP"));
    EXPECT_FALSE(host::remove_file(temp / "old.BMP"));
}

TEST(HostPath, CreatesFoldersWithTheirParents) {
    TempFolder temp;
    EXPECT_TRUE(host::create_folders(temp / (GAME_UTF8 + "/out/")));
    EXPECT_EQ(host::path_info(temp / (GAME_UTF8 + "/out")).kind, host::PathKind::folder);
    EXPECT_TRUE(host::create_folders(temp / GAME_UTF8));  // already there
    write_text(temp / "file", "");
    EXPECT_FALSE(host::create_folders(temp / "file"));
    EXPECT_FALSE(host::create_folders(temp / "file/below"));
}

// The -o folder: the folders made are given innermost first, so that a failed
// run takes away exactly those, while they are empty; a file in the way is
// refused in the system's words.
TEST(HostPath, MakesFoldersAndTellsWhichItMade) {
    TempFolder temp;
    const std::string outer = temp / GAME_UTF8, inner = temp / (GAME_UTF8 + "/out");
    const auto made = host::make_folders(inner + "/");
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, (std::vector<std::string>{inner, outer}));
    EXPECT_EQ(host::path_info(inner).kind, host::PathKind::folder);
    const auto again = host::make_folders(inner);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());

    write_text(temp / (GAME_UTF8 + "/out/kept"), "");
    EXPECT_FALSE(host::remove_empty_folder(inner));
    EXPECT_EQ(host::path_info(inner).kind, host::PathKind::folder);
    EXPECT_TRUE(host::remove_file(temp / (GAME_UTF8 + "/out/kept")));
    EXPECT_TRUE(host::remove_empty_folder(inner));
    EXPECT_TRUE(host::remove_empty_folder(outer));
    EXPECT_EQ(host::path_info(outer).kind, host::PathKind::missing);

    write_text(temp / "file", "");
    for (const std::string& refused : {temp / "file", temp / "file/below"}) {
        SCOPED_TRACE(refused);
        const auto refusal = host::make_folders(refused);
        ASSERT_FALSE(refusal);
        EXPECT_EQ(refusal.error().words, "Not a directory");
    }
}

TEST(HostPath, ReadsRegularFilesAtAnyOffsetAndNothingPastTheEnd) {
    TempFolder temp;
    write_text(temp / "data", "0123456789");
    host::ReadOnlyFile file;
    ASSERT_TRUE(file.open(temp / "data"));
    EXPECT_EQ(file.size(), 10u);
    uint8_t bytes[4] = {};
    ASSERT_TRUE(file.read_at(6, bytes, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "6789");
    EXPECT_FALSE(file.read_at(7, bytes, 4));
    EXPECT_FALSE(file.read_at(UINT64_MAX, bytes, 1));

    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(file.open(temp / "fifo"));  // refused at once, never waited on
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.open(temp.path.string()));
    EXPECT_FALSE(file.open(temp / "none"));
}

TEST(TextEncoding, Utf8Validity) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"Game (Japan).cue", true},
        {GAME_UTF8, true},
        {"Game \xE2\x80\x93 Special", true},  // an en dash
        {GAME_SHIFT_JIS, false},
        {"\xE3\x82", false},                  // cut short
        {"\xC0\xAF", false},                  // an overlong '/'
        {"\xED\xA0\x80", false},              // a surrogate
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(host::is_valid_utf8(text), valid) << text;
}

TEST(TextEncoding, ShiftJisToUtf8) {
    EXPECT_EQ(host::shift_jis_to_utf8(GAME_SHIFT_JIS + " (Japan).bin"), GAME_UTF8 + " (Japan).bin");
    EXPECT_EQ(host::shift_jis_to_utf8("\x87\x40"), "\xE2\x91\xA0");  // circled 1, a code page 932 extension
    EXPECT_EQ(host::shift_jis_to_utf8("\x83"), std::nullopt);        // a lead byte alone
}

TEST(TextEncoding, Utf8ToShiftJis) {
    EXPECT_EQ(host::utf8_to_shift_jis(GAME_UTF8 + " (Japan).bin"), GAME_SHIFT_JIS + " (Japan).bin");
    EXPECT_EQ(host::utf8_to_shift_jis("\xE2\x91\xA0"), "\x87\x40");            // circled 1, a code page 932 extension
    EXPECT_EQ(host::utf8_to_shift_jis("\xF0\x9F\x8E\xAE"), std::nullopt);      // a character code page 932 lacks
    EXPECT_EQ(host::utf8_to_shift_jis("\xE3\x82"), std::nullopt);                // UTF-8 cut short
}

// A sheet's FILE name in Shift_JIS finds the file of those bytes when there is
// one, and otherwise the file of the same name in UTF-8.
TEST(FindBeside, ShiftJisNamesFindUtf8Files) {
    TempFolder temp;
    const std::string sheet = temp / "Game.cue";
    write_text(temp / (GAME_UTF8 + ".bin"), "utf-8");
    const auto find_beside_sheet = [&sheet](const std::string& name) {
        FolderIndexes folders;  // each lookup as a sheet read of its own, after the files written
        return find_beside(sheet, name, folders);
    };

    FoundFile found = find_beside_sheet(GAME_SHIFT_JIS + ".bin");
    EXPECT_EQ(found.kind, FileKind::regular);
    EXPECT_EQ(found.path, temp / (GAME_UTF8 + ".bin"));
    EXPECT_EQ(found.size, 5u);
    found = find_beside_sheet(GAME_UTF8 + ".bin");
    EXPECT_EQ(found.path, temp / (GAME_UTF8 + ".bin"));

    write_text(temp / (GAME_SHIFT_JIS + ".bin"), "sjis");
    found = find_beside_sheet(GAME_SHIFT_JIS + ".bin");
    EXPECT_EQ(found.path, temp / (GAME_SHIFT_JIS + ".bin"));
    EXPECT_EQ(found.size, 4u);

    found = find_beside_sheet(GAME_SHIFT_JIS + ".img");  // neither exists: the name as written
    EXPECT_EQ(found.kind, FileKind::missing);
    EXPECT_EQ(found.path, temp / (GAME_SHIFT_JIS + ".img"));
}

TEST(Console, WindowStaysOpenOnlyForItsOwnConsoleShowingTheOutput) {
    EXPECT_TRUE(keeps_window_open(1, true));    // started from Explorer
    EXPECT_FALSE(keeps_window_open(2, true));   // started from cmd.exe or PowerShell
    EXPECT_FALSE(keeps_window_open(1, false));  // output redirected to a file or pipe
    EXPECT_FALSE(keeps_window_open(0, false));  // no console at all
}

// The scratch folder, used in a child process as a run uses it, so that the
// test sees what the run and its watcher leave once both are gone: the child's
// standard output and error are a pipe that the watcher keeps open until it
// is done. The child says what went wrong on standard error.
namespace fs = std::filesystem;

struct ChildEnd {
    int status = 0;      // as waitpid gives it
    std::string errors;  // what the child wrote
};

ChildEnd in_child(const fs::path& temporary, const std::function<void()>& body) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("no child");
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        setenv("TMPDIR", temporary.c_str(), 1);
        body();
        _exit(0);
    }
    close(ends[1]);
    ChildEnd end;
    char bytes[256];
    for (;;) {
        const ssize_t got = read(ends[0], bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        end.errors.append(bytes, static_cast<size_t>(got));
    }
    close(ends[0]);
    waitpid(child, &end.status, 0);
    return end;
}

// Ends the child when `holds` is false, saying `what`.
void require(bool holds, const std::string& what) {
    if (holds) return;
    fprintf(stderr, "%s\n", what.c_str());
    _exit(1);
}

host::NextBytes bytes_of(const std::string& text) {
    auto given = std::make_shared<bool>(false);
    return [text, given]() -> std::optional<std::span<const uint8_t>> {
        if (*given) return std::span<const uint8_t>();
        *given = true;
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
}

std::unique_ptr<host::ScratchFolder> made_scratch(host::Watcher watcher = host::Watcher::started) {
    auto made = host::ScratchFolder::create(watcher);
    require(bool(made), "no scratch folder");
    return std::move(*made);
}

void write_named(host::ScratchFolder& scratch, const std::string& relative, const std::string& text) {
    require(!scratch.write_file(relative, bytes_of(text)), "cannot write " + relative);
}

std::string text_of(const fs::path& path) {
    const std::vector<uint8_t> bytes = read_file(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// Folders named as runs once named theirs, "kadrix-PID-N" for the process
// that then makes a scratch folder, made by someone else beforehand: the run
// takes a name of its own, random and its user's alone, and leaves theirs.
TEST(ScratchFolder, FoldersOfThePredictableNamesDoNotDisturbIt) {
    TempFolder work;
    const fs::path temporary = work.path / "tmp";
    fs::create_directory(temporary);
    const ChildEnd end = in_child(temporary, [&] {
        for (int n = 0; n < 100; ++n) {
            const fs::path planted = temporary / ("kadrix-" + std::to_string(getpid()) + "-" + std::to_string(n));
            fs::create_directory(planted);
            write_text((planted / "theirs.txt").string(), "theirs");
        }
        auto scratch = made_scratch();
        write_named(*scratch, "Game/Track 01.bin", "track");
        write_named(*scratch, "Game.cue", "sheet");
        const auto again = scratch->write_file("Game.cue", bytes_of("other"));
        require(again && again->system.number == EEXIST, "a name written twice is not refused");
        require(!scratch->name_files(), "the files cannot be named");
        const fs::path folder = scratch->path();
        require(std::regex_match(folder.filename().string(), std::regex("kadrix-[A-Za-z0-9]{12}")),
                "named " + folder.string());
        require(folder.parent_path() == temporary, "not in the temporary folder: " + folder.string());
        struct stat made;
        require(stat(folder.c_str(), &made) == 0 && (made.st_mode & 0777) == 0700, "not the user's alone");
        require(text_of(folder / "Game/Track 01.bin") == "track" && text_of(folder / "Game.cue") == "sheet",
                "the files do not hold what was written");
        scratch->release_names();
        require(!fs::exists(folder), "the names are still there after they were let go");
    });
    ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.errors;
    EXPECT_EQ(count_files(temporary), 100u);
    for (const auto& planted : fs::directory_iterator(temporary))
        EXPECT_EQ(text_of(planted.path() / "theirs.txt"), "theirs") << planted.path();
}

// A link planted in the scratch folder is removed, never followed, and a
// folder put under its name after it was moved away is not touched: removal
// goes through the descriptor held on the run's own folder, whether the run
// lets go of its names or is killed and leaves the removal to its watcher.
TEST(ScratchFolder, RemovalTouchesNeitherWhatALinkNamesNorAFolderSwappedIn) {
    // The folder swapped in holds a file of its own, or nothing (which a
    // removal by name would take away with the name).
    for (const auto& [killed, theirs_empty] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true},
                                               std::pair{true, true}}) {
        SCOPED_TRACE(std::string(killed ? "killed, removed by the watcher" : "names let go, then ended") +
                     (theirs_empty ? ", the folder swapped in empty" : ""));
        TempFolder work;
        const fs::path temporary = work.path / "tmp", outside = work.path / "outside", moved = work.path / "moved";
        fs::create_directory(temporary);
        fs::create_directory(outside);
        write_text((outside / "keep.txt").string(), "kept");
        fs::path swapped;
        const ChildEnd end = in_child(temporary, [&] {
            auto scratch = made_scratch();
            write_named(*scratch, "Game/Track 01.bin", "track");
            write_named(*scratch, "Game.cue", "sheet");
            require(!scratch->name_files(), "the files cannot be named");
            const fs::path folder = scratch->path();
            fs::create_directory_symlink(outside, folder / "outside");
            fs::create_symlink(outside / "keep.txt", folder / "Game/keep.txt");
            fs::rename(folder, moved);
            fs::create_directory(folder);
            if (!theirs_empty) write_text((folder / "theirs.txt").string(), "theirs");
            write_text((work.path / "swapped").string(), folder.string());
            if (killed) raise(SIGKILL);
            scratch->release_names();
        });
        ASSERT_EQ(killed ? WIFSIGNALED(end.status) : WIFEXITED(end.status), true) << end.errors;
        EXPECT_EQ(end.errors, "");
        swapped = text_of(work.path / "swapped");
        EXPECT_EQ(text_of(outside / "keep.txt"), "kept");
        EXPECT_TRUE(fs::is_directory(swapped)) << "the folder swapped in under the run's name was removed";
        if (!theirs_empty) {
            EXPECT_EQ(text_of(swapped / "theirs.txt"), "theirs");
        }
        EXPECT_EQ(count_files(swapped), theirs_empty ? 0u : 1u);
        EXPECT_EQ(count_files(moved), 0u);  // the run's own, emptied through its descriptor
    }
}

#ifdef __linux__
// A run that the system refuses a watcher, killed while it unpacks: the files
// have no name yet, and nothing whatever is left in the temporary folder.
TEST(ScratchFolder, RunWithoutAWatcherKilledWhileUnpackingLeavesNothing) {
    TempFolder work;
    const fs::path temporary = work.path / "tmp";
    fs::create_directory(temporary);
    const ChildEnd end = in_child(temporary, [&] {
        auto scratch = made_scratch(host::Watcher::none);
        write_named(*scratch, "Game/Track 01.bin", "track");
        const std::string half = "half a track";
        bool given = false;
        scratch->write_file("Game/Track 02.bin", [&]() -> std::optional<std::span<const uint8_t>> {
            if (given) raise(SIGKILL);
            given = true;
            return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(half.data()), half.size());
        });
        require(false, "not killed");
    });
    ASSERT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGKILL) << end.errors;
    EXPECT_EQ(count_files(temporary), 0u);
}
#endif

}  // namespace
