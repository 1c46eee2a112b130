// Runs a program in a folder and captures what it prints on standard output
// and on standard error; `as_user`, when given, is the user it runs as (the
// caller must be root). The status is 127 when the program could not be
// started there.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int status = -1;     // exit status, or -1 when it did not exit normally
    std::string output;  // standard output, byte for byte
    std::string errors;  // standard error, byte for byte
};

// The path of the program `name` in PATH; empty when none is there.
std::string find_tool(const char* name);

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                      const std::vector<std::string>& extra_environment = {}, const std::string& as_user = "");

// run_program with standard output a pipe that this end closes once it has
// read `output_bytes` of it, as `kadrix ... | head -c N` does.
RunResult run_program_closing_output(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& folder, size_t output_bytes,
                                     const std::vector<std::string>& extra_environment = {},
                                     const std::string& as_user = "");

// A run that the test stopped at a point of its choosing.
struct StoppedRun {
    bool killed = false;  // the signal sent ended it there; false when it ended before
    std::string output;   // what it had printed on standard output
};

// Runs the program in `folder` with its standard output in a pipe that has
// room for exactly `output_bytes` (less than a page), and sends it
// `stop_signal` once it has printed them. A program that writes its lines one
// at a time (the count-down is flushed line by line) cannot get past the line
// that ends there: the next write blocks on the full pipe until the signal.
// Standard error is discarded. Gives up waiting, and sends it, after a minute.
StoppedRun run_program_until_output(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& folder, size_t output_bytes, int stop_signal = 9 /* SIGKILL */);
