// The command line: the options and the one disc argument, read into a request
// that the run carries out.
#pragma once

#include <variant>

#include "failure.h"

struct ExtractRequest {
    const char* disc;  // the argument that names the disc
    int jobs;          // pictures converted at a time
};
struct HelpRequest {};
struct VersionRequest {};

using Request = std::variant<ExtractRequest, HelpRequest, VersionRequest, Failure>;

// Reads argv. A failure is the usage line (no disc) or a job count error.
Request read_command_line(int argc, char** argv);
