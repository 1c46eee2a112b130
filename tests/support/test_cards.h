// The pictures of the realistic sample disc checked against the test cards
// that the disc builder drew (tools/testcard.h), read with the tests' own BMP
// reader: an anchor outside the program for what a run on the disc writes.
#pragma once

#include <filesystem>
#include <string>

// Empty when `folder` holds exactly the disc's 867 BMP files, each the test
// card of its name, palette and pixels; else what differs first.
std::string difference_from_test_cards(const std::filesystem::path& folder);
