// Fixtures that the test processes of one ctest run share. ctest runs every
// test in a process of its own, so a fixture made in SetUpTestSuite used to be
// made again for each test of the suite; a shared fixture is made once, by the
// first process that asks for it, and the others wait for it and then only
// read it.
//
// The fixtures live in the folder that KADRIX_FIXTURES names (ctest sets it to
// a folder of the build tree that it empties before the run and removes after
// it). Without KADRIX_FIXTURES, as when a test binary is run by hand, they live
// in a temporary folder of the process.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

// The folder of the fixture `name`. The first call of the run makes it:
// `build` writes it into the empty folder it is given, and no other caller
// returns before `build` has, so a fixture is never seen half made. When `build` throws, nothing is kept and the exception reaches the
// caller; the next call tries again. Callers must not change what they find
// in the folder: other processes read it too.
std::filesystem::path shared_fixture(const std::string& name,
                                     const std::function<void(const std::filesystem::path& folder)>& build);
