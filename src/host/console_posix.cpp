// The process on a POSIX terminal: the run is called as it is, with the
// arguments' bytes and paths shown and written as they are, and the signals
// that interrupt it taken by a thread that cleans up before they end it.
#include "host/console.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

namespace {

std::atomic<InterruptionCleanup> interruption_cleanup{nullptr};

sigset_t interruptions() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal_number);
    return signals;
}

// Waits for the first interruption, cleans up, and ends the process by that
// signal's own default action, so that the shell sees the status it expects.
void take_interruptions(sigset_t signals) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) return;
    if (const InterruptionCleanup cleanup = interruption_cleanup.load()) cleanup();
    std::signal(signal_number, SIG_DFL);
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
    raise(signal_number);  // blocked everywhere else: this thread takes it, and the process ends
}

// Blocked before any other thread starts, so that every thread inherits the
// mask and none but the taker can be chosen for a signal. Where no thread can
// be started, the signals stay as they were and end the run at once.
void hand_interruptions_to_a_thread() {
    const sigset_t signals = interruptions();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &signals, &before);
    try {
        std::thread(take_interruptions, signals).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
}

}  // namespace

int run_in_console(int argc, char** argv, ProgramRun run) {
    // A reader that goes away (kadrix DISC | head) must not end the run: a
    // write to the closed pipe fails instead, and the conversion goes on.
    std::signal(SIGPIPE, SIG_IGN);
    hand_interruptions_to_a_thread();
    return run(argc, argv);
}

void set_interruption_cleanup(InterruptionCleanup cleanup) { interruption_cleanup = cleanup; }

// As printf's "%s" wrote it: up to a NUL that a name from a sheet may hold.
void write_line_to_standard_output(std::string_view text) {
    std::printf("%.*s", static_cast<int>(text.size()), text.data());
}

void write_to_standard_error(const std::string& utf8) { std::fputs(utf8.c_str(), stderr); }

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool console_of_its_own() { return false; }
