// The process on a POSIX terminal: the run is called as it is, with the
// arguments' bytes and paths shown and written as they are.
#include "host/console.h"

#include <csignal>
#include <cstdio>

int run_in_console(int argc, char** argv, ProgramRun run) {
    // A reader that goes away (kadrix DISC | head) must not end the run: a
    // write to the closed pipe fails instead, and the conversion goes on.
    std::signal(SIGPIPE, SIG_IGN);
    return run(argc, argv);
}

std::string console_text(const std::string& utf8) { return utf8; }

void write_to_standard_error(const std::string& utf8) { std::fputs(utf8.c_str(), stderr); }

bool console_of_its_own() { return false; }
