// What a test needs from the machine and may not find there: a tool in PATH,
// root, a user, a processor feature. Outside CI a test that lacks it is
// skipped, saying what is missing; under CI (CI=true in the environment, as
// CI runs scripts/test) it fails instead, since CI's machine has every package
// of scripts/setup and a suite that vanished would leave the run green.
//
// Never for a fault of the program or of a fixture builder: those fail the
// test everywhere. A test checks what it needs first, then builds its
// fixtures, so that a builder's exception is the test's failure.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Whether this run is CI's: CI=true in the environment.
bool under_ci();

// Why `tool` cannot be run ("chdman (Debian package mame-tools) is not
// installed"), or empty when it is in PATH.
std::string missing_tool_reason(const std::string& tool);

// The reason CANNOT_RUN_HERE gives GoogleTest: under CI, with what it means.
std::string cannot_run_reason(const std::string& reason);

// Ends the test (from a test body, SetUp or another function returning void):
// skipped outside CI, failed under CI, with `reason`.
#define CANNOT_RUN_HERE(reason)                                         \
    do {                                                                \
        if (under_ci()) GTEST_FAIL() << cannot_run_reason(reason);     \
        GTEST_SKIP() << cannot_run_reason(reason);                      \
    } while (false)

// Ends the test as CANNOT_RUN_HERE does when `tool` is not in PATH.
#define REQUIRE_TOOL(tool)                                                                    \
    do {                                                                                      \
        if (const std::string tool_reason_ = missing_tool_reason(tool); !tool_reason_.empty()) \
            CANNOT_RUN_HERE(tool_reason_);                                                    \
    } while (false)
