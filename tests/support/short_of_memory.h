// Running a piece of code where no allocation can succeed, or only a few, as
// on a machine whose memory is gone: in a child process whose address space
// is limited to what it already maps (RLIMIT_AS), and whose heap's free memory
// is taken first, so that a malloc of any size, a library's included, fails
// once the budget left to it is spent. POSIX only, header only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

// Whether this is a build under the address or thread sanitizer. Those keep
// allocators of their own, which end the process when memory runs out rather
// than fail the call, and reserve shadow memory far larger than any limit of
// the address space a test sets: the tests that refuse allocations or set
// such limits are left out of such a build (#if !KADRIX_UNDER_A_SANITIZER),
// not skipped in it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KADRIX_UNDER_A_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KADRIX_UNDER_A_SANITIZER 1
#endif
#endif
#ifndef KADRIX_UNDER_A_SANITIZER
#define KADRIX_UNDER_A_SANITIZER 0
#endif
#define KADRIX_ALLOCATIONS_CAN_BE_REFUSED (!KADRIX_UNDER_A_SANITIZER)
inline constexpr bool ALLOCATIONS_CAN_BE_REFUSED = KADRIX_ALLOCATIONS_CAN_BE_REFUSED;

namespace short_of_memory_detail {

// The bytes the process maps now, as /proc/self/statm gives them; 0 when it
// cannot be read.
inline rlim_t mapped_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    return read ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Takes every free block of the heap, the largest sizes first, then each size
// class of the small ones (glibc keeps those in lists of their own size).
inline void take_the_free_memory() {
    for (size_t size = size_t{1} << 30; size >= 2048; size /= 2)
        while (std::malloc(size) != nullptr) {
        }
    for (size_t size = 2048; size >= 8; size -= 8)
        while (std::malloc(size) != nullptr) {
        }
}

}  // namespace short_of_memory_detail

// What `body` returns (0 to 255) when it runs where no allocation succeeds
// but from one free block of about `budget` bytes (0: none); -1 when the
// child process ends otherwise (a crash, an abort, an exception that leaves
// `body`) or cannot be made. `body` must not use the test framework: its
// process is a copy that ends with _exit.
inline int run_short_of_memory(const std::function<int()>& body, size_t budget = 0) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        rlimit limit{};
        const rlim_t mapped = short_of_memory_detail::mapped_bytes();
        void* const kept = budget > 0 ? std::malloc(budget) : nullptr;
        if (mapped == 0 || getrlimit(RLIMIT_AS, &limit) != 0 || (budget > 0 && kept == nullptr)) _exit(255);
        limit.rlim_cur = mapped + budget;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(255);
        short_of_memory_detail::take_the_free_memory();
        std::free(kept);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
