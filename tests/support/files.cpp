/*
 * Moves whole files between disk and byte vectors, and reads or patches multi-byte fields inside
 * such vectors. Streams are opened in binary mode so that no newline translation alters a byte.
 * The folder comparison builds on the counting and reading functions.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.good()) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_file(const std::string& path) {
    // Opening at the end makes tellg give the size, so the buffer is allocated once before seeking
    // back.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Keeps just the bytes that arrived if the read came up short.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

size_t count_files(const std::filesystem::path& folder) {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

uint64_t big_endian(const std::vector<uint8_t>& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes.at(at + static_cast<size_t>(i));
    return value;
}

void put_big_endian(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int count) {
    // Fills from the last byte backwards: 0x1234 with count 2 stores 0x34, then 0x12 before it;
    // higher bits of `value` are dropped.
    for (int i = count - 1; i >= 0; --i, value >>= 8) bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value);
}

std::string first_difference(const std::filesystem::path& actual, const std::filesystem::path& expected) {
    // With equal counts, finding each expected name in `actual` also rules out extra entries
    // there.
    if (count_files(actual) != count_files(expected))
        return std::to_string(count_files(actual)) + " files, not " + std::to_string(count_files(expected));
    for (const auto& entry : std::filesystem::directory_iterator(expected)) {
        const std::filesystem::path other = actual / entry.path().filename();
        if (!std::filesystem::exists(other)) return entry.path().filename().string() + " is missing";
        if (read_file(other.string()) != read_file(entry.path().string())) return entry.path().filename().string() + " differs";
    }
    return "";
}
