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

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                      const std::vector<std::string>& extra_environment = {}, const std::string& as_user = "");

// run_program with standard output a pipe that this end closes once it has
// read `output_bytes` of it, as `kadrix ... | head -c N` does.
RunResult run_program_closing_output(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& folder, size_t output_bytes,
                                     const std::vector<std::string>& extra_environment = {},
                                     const std::string& as_user = "");
