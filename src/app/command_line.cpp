#include "app/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

constexpr int MAX_DEFAULT_JOBS = 8;
constexpr int MAX_JOBS = 64;

// The processors this run may use, as the default number of jobs.
int default_jobs() {
    int processors = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = CPU_COUNT(&allowed);
#endif
    return std::clamp(processors, 1, MAX_DEFAULT_JOBS);
}

// A job count from 1 to MAX_JOBS, or 0 when `text` is none.
int parse_jobs(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long jobs = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || jobs < 1 || jobs > MAX_JOBS) return 0;
    return static_cast<int>(jobs);
}

}  // namespace

Request read_command_line(int argc, char** argv) {
    int next = 1;
    int jobs = 0;
    // Options stand before the disc: -j N, -jN, --jobs N, --jobs=N.
    while (next < argc) {
        const char* option = argv[next];
        const char* value = nullptr;
        if (std::strcmp(option, "-j") == 0 || std::strcmp(option, "--jobs") == 0)
            value = next + 1 < argc ? argv[++next] : "";
        else if (std::strncmp(option, "--jobs=", 7) == 0)
            value = option + 7;
        else if (std::strncmp(option, "-j", 2) == 0)
            value = option + 2;
        else
            break;
        jobs = parse_jobs(value);
        if (jobs == 0) return Failure{Message::jobs, value};
        ++next;
    }
    if (next >= argc) return Failure{Message::usage, ""};
    const char* argument = argv[next];
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) return HelpRequest{};
    if (std::strcmp(argument, "--version") == 0) return VersionRequest{};
    return ExtractRequest{argument, jobs != 0 ? jobs : default_jobs()};
}
