/*
 * Turns an environment check and a PATH search into the wording of a skip or failure; the header's
 * macros act on these results and end the test.
 */
#include "cannot_run.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "run_program.h"

bool under_ci() {
    const char* ci = std::getenv("CI");
    // The match is exact: CI=1 or CI=TRUE counts as outside CI, just like an unset variable.
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string missing_tool_reason(const std::string& tool) {
    if (!find_tool(tool.c_str()).empty()) return "";
    // The Debian package of each tool that is not a package of its own name.
    static const std::map<std::string, std::string> PACKAGE_OF = {
        {"chdman", "mame-tools"}, {"7zz", "7zip"},         {"toc2cue", "cdrdao"},
        {"mkzftree", "genisoimage"}, {"unshare", "util-linux"}, {"python3", "python3-minimal"},
    };
    const auto found = PACKAGE_OF.find(tool);
    // A tool missing from the table stands for itself: "toc2cue" gives "cdrdao", but "flac" gives
    // "flac".
    const std::string package = found != PACKAGE_OF.end() ? found->second : tool;
    return tool + " (Debian package " + package + ") is not installed";
}

std::string cannot_run_reason(const std::string& reason) {
    if (!under_ci()) return reason;
    return reason + ": under CI (CI=true) every test must run, and scripts/setup installs what the tests use";
}
