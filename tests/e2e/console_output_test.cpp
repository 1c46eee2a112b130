// A run whose standard output goes away: a reader that stops reading and
// closes the pipe after the first line (kadrix DISC | head -c 10) must not
// end the run. The conversion completes, the status says how the pictures
// went, and a failure's reason still reaches standard error. And the line
// that shows how far a --verify check is: on a terminal's standard error
// alone, gone when the check ends, standard output untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

#include "extract/progress_line.h"
#include "raw_image.h"

#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Bytes of the first count-down line, "EVENT=566\r".
const size_t FIRST_LINE = countdown("EVENT", 567).find('\r') + 1;

struct ClosedOutputCase {
    const char* name;
    const char* jobs;
    size_t bytes_read;  // before the reader closes the pipe
};

class ClosedOutput : public ::testing::TestWithParam<ClosedOutputCase> {};

TEST_P(ClosedOutput, RunCompletesWithEveryPicture) {
    const ClosedOutputCase& c = GetParam();
    TempFolder output;
    const RunResult run = run_program_closing_output(KADRIX_BIN, {c.jobs, sample_disc().string()},
                                                     output.path.string(), c.bytes_read);
    EXPECT_EQ(run.status, 0) << "a closed output ended the run (status -1: killed by a signal)";
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output, whole_run_lines().substr(0, c.bytes_read));
    EXPECT_EQ(first_difference(output.path, sample_pictures(KADRIX_BIN)), "");
}

// A run that fails after its reader went away still says why on standard error.
TEST_P(ClosedOutput, FailingRunKeepsItsReason) {
    const ClosedOutputCase& c = GetParam();
    TempFolder disc;
    TempFolder output;
    for (const char* archive : {"EVEGRAPH.BIN", "FGTGRAPH.BIN"}) fs::copy(sample_disc() / archive, disc.path / archive);
    const RunResult run = run_program_closing_output(KADRIX_BIN, {c.jobs, disc.path.string() + "/"},
                                                     output.path.string(), c.bytes_read);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("SD.BIN"), std::string::npos) << run.errors;
    EXPECT_EQ(count_files(output.path), 567u + 90u);
}

INSTANTIATE_TEST_SUITE_P(Readers, ClosedOutput,
                         ::testing::Values(ClosedOutputCase{"nothing_read_one_job", "-j1", 0},
                                           ClosedOutputCase{"first_line_one_job", "-j1", FIRST_LINE},
                                           ClosedOutputCase{"first_line_eight_jobs", "-j8", FIRST_LINE},
                                           ClosedOutputCase{"ten_bytes_eight_jobs", "-j8", 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// The line is written only for a terminal, rewritten as the whole percent
// changes, and wiped with spaces over its widest.
TEST(ProgressLine, ShowsOnATerminalOnlyAndIsWipedAtTheEnd) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "file or pipe");
        std::vector<std::string> written;
        {
            ProgressLine line(terminal, "verifying x", [&](const std::string& text) { written.push_back(text); });
            for (const uint64_t done : {0, 1, 100, 199, 200}) line.show(done, 200);
            line.end();
            line.end();  // once wiped, nothing more; nor when the line goes out of scope
        }
        if (!terminal) {
            EXPECT_TRUE(written.empty());
            continue;
        }
        const std::vector<std::string> expected = {"\rkadrix: verifying x: 0%", "\rkadrix: verifying x: 50%",
                                                   "\rkadrix: verifying x: 99%", "\rkadrix: verifying x: 100%",
                                                   "\r" + std::string(25, ' ') + "\r"};
        EXPECT_EQ(written, expected);
    }
}

#ifndef _WIN32
// Runs kadrix in `folder` with standard output a pipe and standard error a
// pseudo-terminal, both read to their end.
RunResult run_with_terminal_errors(const std::vector<std::string>& args, const std::string& folder) {
    RunResult result;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    int out[2];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || pipe(out) != 0) return result;
    const std::string terminal = ptsname(master);
    const pid_t child = fork();
    if (child == 0) {
        const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0 || dup2(slave, STDERR_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 || chdir(folder.c_str()) != 0)
            _exit(127);
        close(master);
        close(out[0]);
        std::vector<char*> argv{const_cast<char*>(KADRIX_BIN)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(KADRIX_BIN, argv.data());
        _exit(127);
    }
    close(out[1]);
    // Both read as they come, so that neither fills while the other is waited on.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
    std::string* into[2] = {&result.output, &result.errors};
    bool open_ends[2] = {true, true};
    bool exited = false;
    int status = 0;
    while (open_ends[0] || open_ends[1]) {
        if (!exited && waitpid(child, &status, WNOHANG) == child) exited = true;
        // A terminal's master reads nothing at its end but EIO; once the child
        // is gone and it has nothing left, it is done.
        if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (!open_ends[i]) continue;
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                if (i == 1 && exited && !open_ends[0]) open_ends[1] = false;
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) into[i]->append(buffer, static_cast<size_t>(got));
            else {
                open_ends[i] = false;
                fds[i].fd = -1;
            }
        }
    }
    if (!exited) waitpid(child, &status, 0);
    close(out[0]);
    close(master);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A --verify run of a raw image with its standard error on a terminal: the
// progress line there, rewritten in place and wiped before the count-down;
// standard output byte for byte a run's without it, as are the pictures. Into
// a pipe, standard error gets nothing.
TEST(ProgressLine, VerifyRunShowsItOnATerminalAndNothingElseChanges) {
    TempFolder work;
    const std::string bin = (work.path / "game.bin").string(), cue = (work.path / "game.cue").string();
    write_raw_image(sample_iso().string(), bin, cue, RawMode::mode1);
    TempFolder output;
    const RunResult run = run_with_terminal_errors({"--verify", "-j", "4", cue}, output.path.string());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, whole_run_lines());
    EXPECT_EQ(first_difference(output.path, sample_pictures(KADRIX_BIN)), "");
    const std::string shown = "\rkadrix: verifying " + cue + ": ";
    EXPECT_EQ(run.errors.rfind(shown + "0%", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(shown + "100%"), std::string::npos) << run.errors;
    const std::string wipe = "\r" + std::string(shown.size() - 1 + 4, ' ') + "\r";
    ASSERT_GE(run.errors.size(), wipe.size());
    EXPECT_EQ(run.errors.substr(run.errors.size() - wipe.size()), wipe) << "the line is gone at the end";
    EXPECT_EQ(run.errors.find('\n'), std::string::npos);

    TempFolder piped;
    const RunResult quiet = run_program(KADRIX_BIN, {"--verify", "-j", "4", cue}, piped.path.string());
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output, whole_run_lines());
    EXPECT_EQ(quiet.errors, "");
}
#endif

}  // namespace
