// Output files that replace earlier ones only once complete, whatever stops
// the writing, and the leftovers of killed runs that a later run removes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Output files in a folder of the test's own, opened as the output folder.
class OutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = OutputFolder::open(folder.path.string());
        ASSERT_TRUE(opened);
        out = std::move(*opened);
    }
    Result write_file_replacing(const char* name, const Bytes& bytes) { return ::write_file_replacing(*out, name, bytes); }

    std::set<std::string> names() const {
        std::set<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path)) all.insert(entry.path().filename());
        return all;
    }

    TempFolder folder;
    std::unique_ptr<OutputFolder> out;
};

TEST_F(OutputFile, ReplacesAnExistingFileWhole) {
    const Bytes old(5000, 'x'), fresh(1078, 'y');
    ASSERT_FALSE(write_file_replacing("T_00.BMP", old));
    ASSERT_FALSE(write_file_replacing("T_00.BMP", fresh));
    EXPECT_EQ(read_file(folder / "T_00.BMP"), fresh);
    EXPECT_EQ(names(), std::set<std::string>{"T_00.BMP"}) << "no temporary file may stay behind";
}

TEST_F(OutputFile, FailedWriteKeepsTheEarlierFileAndLeavesNothingElse) {
    const Bytes old(500, 'x');
    ASSERT_FALSE(write_file_replacing("T_00.BMP", old));
    // A file size limit fails the write as a full disk would.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Result failed = write_file_replacing("T_00.BMP", Bytes(73758, 'y'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, Message::write);
    EXPECT_EQ(failed->subject, "T_00.BMP");
    EXPECT_EQ(failed->reason, "cannot write " + (folder.path / "T_00.BMP").string() + ": File too large");
    EXPECT_EQ(read_file(folder / "T_00.BMP"), old);
    EXPECT_EQ(names(), std::set<std::string>{"T_00.BMP"});
}

TEST_F(OutputFile, NameThatIsAFolderIsACreateFailure) {
    std::filesystem::create_directory(folder.path / "T_05.BMP");
    const Result failed = write_file_replacing("T_05.BMP", Bytes(1078, 'y'));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, Message::create);
    EXPECT_EQ(failed->subject, "T_05.BMP");
    EXPECT_EQ(failed->reason, "cannot create " + (folder.path / "T_05.BMP").string() + ": Is a directory");
    EXPECT_EQ(names(), std::set<std::string>{"T_05.BMP"});
}

TEST_F(OutputFile, PendingFileIsInvisibleUntilCommittedAndGoneWhenDropped) {
    {
        PendingFile dropped;
        ASSERT_FALSE(out->write(dropped, "T_01.BMP", Bytes(100, 'a')));
    }
    PendingFile kept;
    ASSERT_FALSE(out->write(kept, "T_02.BMP", Bytes(100, 'b')));
    EXPECT_FALSE(std::filesystem::exists(folder.path / "T_02.BMP"));
    ASSERT_FALSE(out->commit(kept, "T_02.BMP"));
    EXPECT_EQ(names(), std::set<std::string>{"T_02.BMP"});
    EXPECT_EQ(read_file(folder / "T_02.BMP"), Bytes(100, 'b'));
}

TEST_F(OutputFile, ReplacingKeepsTheNameAlwaysTakenAndLeavesNoOtherName) {
    // Over a file, a symbolic link (replaced, not followed) and a file that
    // cannot be written to: each is replaced whole.
    ASSERT_FALSE(write_file_replacing("T_00.BMP", Bytes(10, 'x')));
    std::filesystem::create_symlink("T_00.BMP", folder.path / "T_01.BMP");
    ASSERT_FALSE(write_file_replacing("T_02.BMP", Bytes(10, 'z')));
    std::filesystem::permissions(folder.path / "T_02.BMP", std::filesystem::perms::owner_read);
    for (const char* name : {"T_00.BMP", "T_01.BMP", "T_02.BMP"}) ASSERT_FALSE(write_file_replacing(name, Bytes(20, 'y')));
    for (const char* name : {"T_00.BMP", "T_01.BMP", "T_02.BMP"}) {
        EXPECT_FALSE(std::filesystem::is_symlink(folder.path / name)) << name;
        EXPECT_EQ(read_file(folder / name), Bytes(20, 'y')) << name;
    }
    EXPECT_EQ(names(), (std::set<std::string>{"T_00.BMP", "T_01.BMP", "T_02.BMP"}));
}

TEST(OutputFolderOpen, MissingFolderNamesTheFirstFileByItsFullPath) {
    TempFolder parent;
    const auto opened = OutputFolder::open((parent.path / "missing").string());
    ASSERT_FALSE(opened);
    const Failure failed = opened.error().failure_for("EVEGR_00.BMP");
    EXPECT_EQ(failed.message, Message::create);
    EXPECT_EQ(failed.subject, "EVEGR_00.BMP");
    EXPECT_EQ(failed.reason, "cannot create " + (parent.path / "missing" / "EVEGR_00.BMP").string() +
                                 ": No such file or directory");
}

TEST_F(OutputFile, RemovesOnlyTheProgramsOwnLeftoversOfProcessesThatAreGone) {
    // A run of this program killed without warning: its process id is gone.
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        pause();
        _exit(0);
    }
    kill(killed, SIGKILL);
    ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
    const std::string gone = std::to_string(killed);

    const std::string own = std::to_string(getpid());
    // The tagged names of Windows runs: of a process that is gone, and of an
    // earlier process that had this one's id (another run's tag).
    const std::vector<std::string> leftovers = {".T_00.BMP." + gone + ".tmp", ".S_D1.PNG." + gone + ".tmp",
                                                ".T_Z6.BMP.999999999.tmp", ".T_00.BMP." + gone + "-4294967295.tmp",
                                                ".T_01.BMP." + own + "-17.tmp"};
    const std::vector<std::string> kept = {
        "T_00.BMP",                                              // a picture
        "notes.txt",                                             // a file of the user's
        ".notes." + gone + ".tmp",                               // another program's temporary name
        ".U_00.BMP." + gone + ".tmp",                            // a prefix that is not given
        ".T_00.BMP." + std::to_string(getpid()) + ".tmp",        // this run's own
        ".T_00.BMP." + std::to_string(getppid()) + ".tmp",       // a process still running
        ".T_00.bmp." + gone + ".tmp",                            // an extension not in capitals
        ".T_00.BMP." + std::to_string(getppid()) + "-17.tmp",    // tagged, of a process still running
        ".T_00.BMP.12x.tmp", ".T_00.BMP.1234567890.tmp",         // no process id
        ".T_00.BMP." + gone + "-0.tmp", ".T_00.BMP." + gone + "-4294967296.tmp",  // no tag
        ".T_00.BMP." + gone + "-.tmp", ".T_00.BMP.-17.tmp", ".T_00.BMP." + gone + "-1-2.tmp",
        "T_00.BMP." + gone + ".tmp", ".T_000.BMP." + gone + ".tmp"};  // not the pattern
    for (const auto& names : {leftovers, kept})
        for (const std::string& name : names) write_bytes(folder / name, Bytes(10, 'x'));
    const std::string a_folder = ".T_01.BMP." + gone + ".tmp";  // of the pattern, but no file
    std::filesystem::create_directory(folder.path / a_folder);

    static constexpr const char* prefixes[] = {"T_", "S_"};
    out->remove_leftovers(prefixes);
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert(a_folder);
    EXPECT_EQ(names(), expected);
    for (const std::string& name : kept) EXPECT_EQ(read_file(folder / name), Bytes(10, 'x')) << name;
}

}  // namespace
