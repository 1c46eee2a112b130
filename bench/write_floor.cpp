// write_floor [-j N] [-o FOLDER] RUN_FOLDER: the floor under a run's writing,
// for scripts/bench. It loads every file of RUN_FOLDER (the pictures of a
// finished run) into memory, then writes them into the output folder (the
// current one, or -o's) exactly as the program puts its pictures there: the
// program's own OutputFolder, which writes each file where no reader sees it
// and puts it in place once complete, after removing a killed run's leftovers;
// with as many threads as the program's jobs, read from the same command line
// by the program's own parser (-j N, or the processors this run may use, at
// most 8). It does nothing else: no disc, no decoding, no conversion, no
// order of commits. Standard output gets one line, "LOAD_US WRITE_US": the
// microseconds of the loading and of the writing (from opening the output
// folder until every thread has ended), so that the caller can take the
// loading out of the process's wall time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "extract/archive_format.h"
#include "output/output_file.h"

namespace {

struct LoadedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Every regular file of `folder`, in name order; empty when any cannot be read.
std::vector<LoadedFile> load_files(const std::string& folder) {
    std::vector<LoadedFile> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) continue;
        LoadedFile file{entry.path().filename().string(), std::vector<uint8_t>(entry.file_size(error))};
        std::ifstream in(entry.path(), std::ios::binary);
        in.read(reinterpret_cast<char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        if (error || !in) return {};
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const LoadedFile& a, const LoadedFile& b) { return a.name < b.name; });
    return files;
}

// Each thread takes the next file, writes it and puts it in place; its one
// pending file is reused, as the program reuses its records, so that a file in
// place keeps its descriptor until the thread's next write. False when any
// file failed.
bool write_files(const OutputFolder& folder, const std::vector<LoadedFile>& files, int jobs) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        PendingFile pending;
        for (size_t at = next++; at < files.size(); at = next++) {
            const LoadedFile& file = files[at];
            Result result = folder.write(pending, file.name.c_str(), file.bytes);
            if (!result) result = folder.commit(pending, file.name.c_str());
            if (result) {
                std::fprintf(stderr, "write_floor: %s\n", result->reason.c_str());
                failed = true;
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int worker = 1; worker < jobs; ++worker) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    return !failed;
}

int64_t microseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const Request request = read_command_line(argc, argv);
    const auto* options = std::get_if<RunOptions>(&request);
    if (options == nullptr) {
        std::fprintf(stderr, "usage: write_floor [-j N] [-o FOLDER] RUN_FOLDER\n");
        return 2;
    }
    const auto load_start = std::chrono::steady_clock::now();
    const std::vector<LoadedFile> files = load_files(options->disc);
    if (files.empty()) {
        std::fprintf(stderr, "write_floor: no files in %s\n", options->disc.c_str());
        return 2;
    }
    const int64_t load_us = microseconds_since(load_start);

    const auto write_start = std::chrono::steady_clock::now();
    {
        auto folder = OutputFolder::open(options->output_folder);
        if (!folder) {
            std::fprintf(stderr, "write_floor: cannot open the output folder: %s\n", folder.error().words.c_str());
            return 1;
        }
        static constexpr const char* PREFIXES[] = {EVENT_ARCHIVE.prefix, FIGHT_ARCHIVE.prefix, SPRITE_PREFIX};
        (*folder)->remove_leftovers(PREFIXES);
        if (!write_files(**folder, files, options->jobs)) return 1;
    }
    const int64_t write_us = microseconds_since(write_start);
    std::printf("%lld %lld\n", static_cast<long long>(load_us), static_cast<long long>(write_us));
    std::fprintf(stderr, "write_floor: %zu files, %d jobs\n", files.size(), options->jobs);
    return 0;
}
