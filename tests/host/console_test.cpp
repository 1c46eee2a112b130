// The console window: kept open only for a console of its own.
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

TEST(Console, WindowStaysOpenOnlyForItsOwnConsoleShowingTheOutput) {
    EXPECT_TRUE(keeps_window_open(1, true));    // started from Explorer
    EXPECT_FALSE(keeps_window_open(2, true));   // started from cmd.exe or PowerShell
    EXPECT_FALSE(keeps_window_open(1, false));  // output redirected to a file or pipe
    EXPECT_FALSE(keeps_window_open(0, false));  // no console at all
}

}  // namespace
