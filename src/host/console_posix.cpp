// The process on a POSIX terminal: the run is called as it is, with the
// arguments' bytes and paths shown as they are.
#include "host/console.h"

int run_in_console(int argc, char** argv, ProgramRun run) { return run(argc, argv); }

std::string console_text(const std::string& utf8) { return utf8; }
