// Helpers that the tests beside this header share.
#pragma once

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "app/command_line.h"
#include "disc/rip/rip.h"

#include "support/cannot_run.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/sample_fixtures.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace command_line_test_cases {

// Builds the two strings the command line tests share: a trace label that quotes each argument, so
// an empty one or one with spaces stays visible, and the one-line failure text.
inline std::string shown(const std::vector<std::string>& args) {
    std::string line = "kadrix";
    for (const std::string& arg : args) line += " '" + arg + "'";
    return line;
}

// Adds the program's prefix and one newline; the pattern goes in unescaped.
inline std::string reason(const std::string& pattern) { return "kadrix: " + pattern + "\n"; }

}  // namespace
