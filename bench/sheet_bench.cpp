// sheet_bench RIP_SETS_FOLDER: for each crafted sheet and descriptor of
// crafted_sheets.h (made from the rips that make_disc --rip-set wrote into
// RIP_SETS_FOLDER), the time to read it and open its tracks as a run does,
// and the peak resident memory of a process that does only that, each
// against its goal (under a second, a few MiB). Run by scripts/bench.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "crafted_sheets.h"
#include "disc/rip/rip.h"

namespace {

constexpr double GOAL_SECONDS = 1.0;
constexpr double GOAL_MIB = 12.0;

// Reads the rip and opens its tracks; the exit status says how it went.
[[noreturn]] void locate_and_open(const std::string& entry) {
    const RipOutcome rip = locate_rip(entry);
    if (!rip) {
        std::printf("  %s: %s\n", entry.c_str(), rip_failure_text(rip.error().why));
        std::fflush(stdout);
        std::_Exit(2);
    }
    RipReader reader;
    std::_Exit(reader.open(*rip) ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sheet_bench RIP_SETS_FOLDER\n");
        return 2;
    }
    const std::string rips = argv[1];
    const std::string folder = rips + "/crafted";
    const std::vector<CraftedSet> sets =
        write_crafted_sets(rips + "/alcohol-2352/Game.mds", rips + "/raw/Game (MODE1).bin", folder);
    bool all_met = true;
    for (const CraftedSet& set : sets) {
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) locate_and_open(set.entry);
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double mib = static_cast<double>(usage.ru_maxrss) / 1024;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const char* outcome = code == 0 ? "tracks open" : code == 2 ? "refused" : "failed";
        const bool met = seconds < GOAL_SECONDS && mib < GOAL_MIB && (code == 0) == set.readable;
        all_met = all_met && met;
        std::printf("%-28s %7.1f KiB  %-11s %8.3f s (goal < %.0f)  peak %6.2f MiB (goal < %.0f)%s\n", set.name.c_str(),
                    static_cast<double>(std::filesystem::file_size(set.entry)) / 1024, outcome, seconds, GOAL_SECONDS,
                    mib, GOAL_MIB, met ? "" : "  MISSED");
    }
    std::filesystem::remove_all(folder);
    return all_met ? 0 : 1;
}
