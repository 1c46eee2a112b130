// Where the options end and which option lacks its value, as the one reading
// of the command line decides it: a "--" that an option takes as its value
// ends nothing, and an unknown option in the last argument is named before
// the value that argument lacks.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"

namespace {

Request read(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"kadrix"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return read_command_line(static_cast<int>(argv.size()), argv.data());
}

// What a request comes to, in one line: "help", "version", "disc D into O"
// or the failure's reason.
std::string outcome(const Request& request) {
    if (std::holds_alternative<HelpRequest>(request)) return "help";
    if (std::holds_alternative<VersionRequest>(request)) return "version";
    if (const auto* options = std::get_if<RunOptions>(&request))
        return "disc " + options->disc + " into " + options->output_folder;
    return std::get<Failure>(request).reason;
}

TEST(CommandLineEnd, ADashDashTakenAsAValueEndsNoOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        // -o takes "--" as its folder: what follows still stands among the options.
        {{"-o", "--", "-?"}, "help"},
        {{"-?", "--jobs", "--", "--"}, "help"},
        {{"-o", "--", "---"}, "unknown option '---'"},
        {{"-o", "--", "-j", "2", "disc"}, "disc disc into --"},
        // The next "--" ends them.
        {{"-o", "--", "--", "-?"}, "disc -? into --"},
        {{"-j", "2", "--", "-?"}, "disc -? into "},
        // A value "--" written into the option's own argument takes no "--" argument.
        {{"--output=--", "--", "-?"}, "disc -? into --"},
        {{"--output=--", "-o", "--", "--", "---"}, "disc --- into --"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += " '" + arg + "'";
        SCOPED_TRACE("kadrix" + shown);
        EXPECT_EQ(outcome(read(c.args)), c.outcome);
    }
}

TEST(CommandLineEnd, TheLastArgumentsUnknownOptionComesBeforeItsMissingValue) {
    struct Case {
        std::vector<std::string> args;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {{"disc", "-xo"}, "unknown option '-x'"},
        {{"disc", "-vo"}, "unknown option '-v'"},
        {{"disc", "-o"}, "option '-o' needs a value"},
        {{"disc", "--png", "-o"}, "option '-o' needs a value"},
        {{"disc", "--png=", "-o"}, "option '--png' takes no value"},
        {{"-o", "out", "-j"}, "-j needs a number from 1 to 64"},
        {{"-h", "-xo"}, "help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(outcome(read(c.args)), c.outcome);
    }
}

}  // namespace
