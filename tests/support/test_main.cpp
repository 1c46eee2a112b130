// The tests' main: GoogleTest's run, with its printer told when a skip is a
// failure.
//
// A suite whose SetUpTestSuite throws or fails has GoogleTest report each of
// its tests as skipped; ctest, which takes a test for skipped when its output
// holds "[  SKIPPED ]" (gtest_discover_tests' pattern, which no property can
// take back), would then count that failure as a skip. And under CI no test
// may be skipped at all (cannot_run.h), whatever skipped it. Such a test is
// printed as failed instead, with why, and the run ends with status 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/cannot_run.h"

namespace {

using ::testing::TestEventListener;
using ::testing::TestInfo;
using ::testing::TestPartResult;
using ::testing::TestSuite;
using ::testing::UnitTest;

// Why a test of `suite` may not be skipped; empty when it may.
std::string refused_skip_reason(const TestSuite* suite) {
    if (suite != nullptr && suite->ad_hoc_test_result().Failed()) return "not run: the set-up of its suite failed";
    if (under_ci()) return "skipped, and under CI (CI=true) every test must run";
    return "";
}

std::string full_name(const TestInfo& test) { return std::string(test.test_suite_name()) + "." + test.name(); }

// GoogleTest's own printer, but for the skips that are failures: those it
// prints as failures, and then the closing lines of its own.
class SkipsThatFailPrinter : public TestEventListener {
public:
    explicit SkipsThatFailPrinter(TestEventListener* printer) : printer_(printer) {}

    void OnTestProgramStart(const UnitTest& run) override { printer_->OnTestProgramStart(run); }
    void OnTestIterationStart(const UnitTest& run, int iteration) override { printer_->OnTestIterationStart(run, iteration); }
    void OnEnvironmentsSetUpStart(const UnitTest& run) override { printer_->OnEnvironmentsSetUpStart(run); }
    void OnEnvironmentsSetUpEnd(const UnitTest& run) override { printer_->OnEnvironmentsSetUpEnd(run); }
    // The suite is kept here: the events of a test's results come with
    // GoogleTest's lock held, which asking it for the current suite takes.
    void OnTestSuiteStart(const TestSuite& suite) override {
        suite_ = &suite;
        printer_->OnTestSuiteStart(suite);
    }
    // GoogleTest's printer still prints a suite's first and last lines on
    // the events of their former name.
    void OnTestCaseStart(const ::testing::TestCase& suite) override { printer_->OnTestCaseStart(suite); }
    void OnTestCaseEnd(const ::testing::TestCase& suite) override { printer_->OnTestCaseEnd(suite); }
    void OnTestStart(const TestInfo& test) override { printer_->OnTestStart(test); }
    void OnTestPartResult(const TestPartResult& result) override {
        const std::string refused = result.skipped() ? refused_skip_reason(suite_) : "";
        if (refused.empty()) return printer_->OnTestPartResult(result);
        std::printf("%s:%d: Failure\n%s\n%s\n", result.file_name() ? result.file_name() : "unknown file",
                    result.line_number(), refused.c_str(), result.message());
        std::fflush(stdout);
    }
    void OnTestEnd(const TestInfo& test) override {
        const std::string refused = test.result()->Skipped() ? refused_skip_reason(suite_) : "";
        if (refused.empty()) return printer_->OnTestEnd(test);
        refused_.push_back(full_name(test));
        std::printf("[  FAILED  ] %s (%s)\n", full_name(test).c_str(), refused.c_str());
        std::fflush(stdout);
    }
    void OnTestSuiteEnd(const TestSuite& suite) override {
        printer_->OnTestSuiteEnd(suite);
        suite_ = nullptr;
    }
    void OnEnvironmentsTearDownStart(const UnitTest& run) override { printer_->OnEnvironmentsTearDownStart(run); }
    void OnEnvironmentsTearDownEnd(const UnitTest& run) override { printer_->OnEnvironmentsTearDownEnd(run); }
    void OnTestIterationEnd(const UnitTest& run, int iteration) override {
        if (refused_.empty()) return printer_->OnTestIterationEnd(run, iteration);
        // GoogleTest's closing lines would list these tests as skipped.
        std::vector<std::string> failed;
        for (int i = 0; i < run.total_test_suite_count(); ++i) {
            const TestSuite& suite = *run.GetTestSuite(i);
            if (suite.ad_hoc_test_result().Failed()) failed.push_back(std::string(suite.name()) + ": its set-up or tear-down");
            for (int j = 0; j < suite.total_test_count(); ++j)
                if (suite.GetTestInfo(j)->result()->Failed()) failed.push_back(full_name(*suite.GetTestInfo(j)));
        }
        failed.insert(failed.end(), refused_.begin(), refused_.end());
        std::printf("[==========] %d tests ran.\n[  PASSED  ] %d tests.\n", run.test_to_run_count(),
                    run.successful_test_count());
        std::printf("[  FAILED  ] %zu, listed below:\n", failed.size());
        for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const UnitTest& run) override { printer_->OnTestProgramEnd(run); }

    bool refused_skips() const { return !refused_.empty(); }

private:
    std::unique_ptr<TestEventListener> printer_;
    const TestSuite* suite_ = nullptr;  // the suite whose tests run now
    std::vector<std::string> refused_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::TestEventListeners& listeners = UnitTest::GetInstance()->listeners();
    auto* const printer = new SkipsThatFailPrinter(listeners.Release(listeners.default_result_printer()));
    listeners.Append(printer);  // the listeners own it
    const int status = RUN_ALL_TESTS();
    return printer->refused_skips() ? 1 : status;
}
