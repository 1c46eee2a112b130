// sheet_bench RIP_SETS_FOLDER: for each crafted sheet and descriptor of
// crafted_sheets.h (made from the rips that make_disc --rip-set wrote into
// RIP_SETS_FOLDER), and for a .toc whose parts are named in Unicode normal
// form C and kept in form D among many other names, the time to read it and
// open its tracks as a run does,
// and the peak resident memory of a process that does only that, each
// against its goal (under a second, a few MiB). Run by scripts/bench.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "crafted_sheets.h"
#include "disc/rip/rip.h"

namespace {

constexpr double GOAL_SECONDS = 1.0;
constexpr double GOAL_MIB = 12.0;
// The .toc of parts in the other normal form opens 1,100 files at once, whose
// streams alone take more than GOAL_MIB; the folder's index adds little.
constexpr double MANY_FILES_GOAL_MIB = 32.0;
constexpr const char* MANY_FILES_SET = "toc-nfc-parts-nfd-folder";

// Reads the rip and opens its tracks; the exit status says how it went.
[[noreturn]] void locate_and_open(const std::string& entry) {
    const RipOutcome rip = locate_rip(entry, host::host_files());
    if (!rip) {
        std::printf("  %s: %s\n", entry.c_str(), rip_failure_text(rip.error().why));
        std::fflush(stdout);
        std::_Exit(2);
    }
    RipReader reader;
    std::_Exit(reader.open(rip->tracks, host::host_files()) ? 1 : 0);
}

// A .toc of the ISO image's sectors taken in turn from PARTS names, each in
// form C ("ゲーム 12.iso"), kept as links in form D (its ゲ as ケ and a
// combining dakuten) in a folder of OTHER_NAMES other names in form D: each
// part is found by its normal form, the folder read once for them all.
CraftedSet write_toc_of_decomposed_parts(const std::string& iso, const std::string& folder) {
    constexpr int PARTS = 1100, OTHER_NAMES = 100000;
    const std::string ge_nfc = "\xE3\x82\xB2", ge_nfd = "\xE3\x82\xB1\xE3\x82\x99", me = "\xE3\x83\xBC\xE3\x83\xA0 ";
    const std::string dir = folder + "/" + MANY_FILES_SET;
    std::filesystem::create_directories(dir);
    for (int other = 0; other < OTHER_NAMES; ++other) std::ofstream(dir + "/" + ge_nfd + me + "other " + std::to_string(other));
    const std::filesystem::path target = std::filesystem::absolute(iso);
    for (int part = 0; part < PARTS; ++part)
        std::filesystem::create_symlink(target, dir + "/" + ge_nfd + me + std::to_string(part) + ".iso");
    std::string toc = "CD_ROM\nTRACK MODE1\n";
    const uint64_t sectors = std::filesystem::file_size(iso) / 2048;
    for (uint64_t sector = 0; sector < sectors; ++sector)
        toc += "DATAFILE \"" + ge_nfc + me + std::to_string(sector % PARTS) + ".iso\" #" + std::to_string(sector * 2048) +
               " 00:00:01\n";
    std::ofstream(dir + "/Game.toc", std::ios::binary) << toc;
    return {MANY_FILES_SET, dir + "/Game.toc", true};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sheet_bench RIP_SETS_FOLDER\n");
        return 2;
    }
    const std::string rips = argv[1];
    const std::string folder = rips + "/crafted";
    std::vector<CraftedSet> sets =
        write_crafted_sets(rips + "/alcohol-2352/Game.mds", rips + "/raw/Game (MODE1).bin", folder);
    sets.push_back(write_toc_of_decomposed_parts(rips + "/raw/Game.iso", folder));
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
        const double goal_mib = set.name == MANY_FILES_SET ? MANY_FILES_GOAL_MIB : GOAL_MIB;
        const bool met = seconds < GOAL_SECONDS && mib < goal_mib && (code == 0) == set.readable;
        all_met = all_met && met;
        std::printf("%-28s %7.1f KiB  %-11s %8.3f s (goal < %.0f)  peak %6.2f MiB (goal < %.0f)%s\n", set.name.c_str(),
                    static_cast<double>(std::filesystem::file_size(set.entry)) / 1024, outcome, seconds, GOAL_SECONDS,
                    mib, goal_mib, met ? "" : "  MISSED");
    }
    std::filesystem::remove_all(folder);
    return all_met ? 0 : 1;
}
