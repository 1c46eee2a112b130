// Helpers that the tests beside this header share.
#pragma once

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

namespace host_test_cases {

// "ゲーム" (game) in UTF-8 and in Shift_JIS.
inline const std::string GAME_UTF8 = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";

inline const std::string GAME_SHIFT_JIS = "\x83\x51\x81\x5B\x83\x80";

}  // namespace
