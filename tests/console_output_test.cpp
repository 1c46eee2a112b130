// A run whose standard output goes away: a reader that stops reading and
// closes the pipe after the first line (kadrix DISC | head -c 10) must not
// end the run. The conversion completes, the status says how the pictures
// went, and a failure's reason still reaches standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
