// Files and bytes for the tests: writing fixtures, counting what a run left,
// and the big-endian fields of container formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Writes `bytes` (or `text`) as the whole content of `path`; throws when it cannot.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);

// The whole content of a file in one read (the tests compare thousands of
// whole files); empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

// Entries of a folder, of any kind.
size_t count_files(const std::filesystem::path& folder);

// The `count`-byte big-endian value at bytes[at] (bounds checked).
uint64_t big_endian(const std::vector<uint8_t>& bytes, size_t at, int count);
void put_big_endian(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int count);

// The first difference between the files of two folders ("" when `actual`
// holds exactly the files of `expected`, byte for byte).
std::string first_difference(const std::filesystem::path& actual, const std::filesystem::path& expected);
