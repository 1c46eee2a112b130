// The command line: the options and the one disc argument, read into a request
// that the run carries out. Every default of a run is decided here and every
// limit checked here, once. Arguments are narrow strings in UTF-8 on every
// platform (a Windows entry point converts its wide arguments first).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "extract/run_options.h"
#include "failure.h"

struct HelpRequest {};
struct VersionRequest {};

// What the command line asks for: an extraction with its options resolved, the
// help text, the version, or why it cannot be carried out (the usage line or a
// job count error, with the reason for standard error).
using Request = std::variant<RunOptions, HelpRequest, VersionRequest, Failure>;

// Reads argv. Options may stand before or after the disc; "--" ends them;
// -h/--help (or -?, and /? on Windows) and --version win wherever they stand,
// whatever else is wrong.
Request read_command_line(int argc, const char* const* argv);

// The arguments as a cmd user meant them when a quoted folder ends in a
// backslash: the C runtime reads the \" of "C:\My Pictures\" D as a quote
// inside the argument and gives one argument, C:\My Pictures" D. An argument
// with a '"' followed by a blank or by its end is split there: the part before
// it is a folder, its backslash given back, and what follows are further
// arguments, split at blanks. No Windows name holds a '"', so no argument that
// names a file is ever split. Used on Windows only.
struct SplitArguments {
    std::vector<std::string> arguments;
    // What was read otherwise than the runtime gave it, one line each:
    // read "C:\My Pictures\" D as two arguments, C:\My Pictures\ and D
    std::vector<std::string> notes;
};
SplitArguments split_escaped_quotes(const std::vector<std::string>& arguments);

// The arguments of files dropped together on kadrix.exe, which Explorer gives
// as full paths, one argument each: a sheet (.cue, .toc, .ccd, .mds) dropped
// with files of its own folder that are no sheets, the files it names, is the
// sheet alone, one disc. Any other arguments come back as they are. The first
// argument is the program's name. Used on Windows, when the program has a
// console of its own.
std::vector<std::string> sheet_of_a_drop(const std::vector<std::string>& arguments);
