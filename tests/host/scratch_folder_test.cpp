// The scratch folder that archives are unpacked into: its name, its
// removal, and a run killed while unpacking.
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
#include "host/host_test_cases.h"

using namespace host_test_cases;

namespace {

namespace fs = std::filesystem;

// The scratch folder, used in a child process as a run uses it, so that the
// test sees what the run and its watcher leave once both are gone: the child's
// standard output and error are a pipe that the watcher keeps open until it
// is done. The child says what went wrong on standard error.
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
