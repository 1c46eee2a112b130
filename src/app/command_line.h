// The command line: the options and the one disc argument, read into a request
// that the run carries out. Every default of a run is decided here and every
// limit checked here, once. Arguments are narrow strings in UTF-8 on every
// platform (a Windows entry point converts its wide arguments first).
#pragma once

#include <variant>

#include "extract/run_options.h"
#include "failure.h"

struct HelpRequest {};
struct VersionRequest {};

// What the command line asks for: an extraction with its options resolved, the
// help text, the version, or why it cannot be carried out (the usage line or a
// job count error, with the reason for standard error).
using Request = std::variant<RunOptions, HelpRequest, VersionRequest, Failure>;

// Reads argv. Options may stand before or after the disc; "--" ends them;
// -h/--help and --version win wherever they stand, whatever else is wrong.
Request read_command_line(int argc, const char* const* argv);
