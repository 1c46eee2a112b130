// The program: reads the command line, carries out the request and prints the
// one line of its failure. It may include every layer below: the extraction
// (extract/), and through it the disc, the decoder and the output files. This
// is the only place where the process ends.
#include "app/command_line.h"
#include "app/messages.h"
#include "extract/passes.h"
#include "host/console.h"

namespace {

// The whole run; returns the exit status.
int run(int argc, char** argv) {
    const Request request = read_command_line(argc, argv);
    if (std::holds_alternative<HelpRequest>(request)) {
        print_help();
        return 0;
    }
    if (std::holds_alternative<VersionRequest>(request)) {
        print_version();
        return 0;
    }
    Result failed;
    if (const auto* extract = std::get_if<ExtractRequest>(&request))
        failed = extract_disc({extract->disc, extract->jobs, ""});
    else
        failed = std::get<Failure>(request);
    if (!failed) return 0;
    print_failure(*failed);
    return 1;
}

}  // namespace

int main(int argc, char** argv) { return run_in_console(argc, argv, run); }
