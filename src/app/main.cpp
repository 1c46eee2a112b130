// The program: reads the command line, carries out the request and prints the
// one line of its failure, with its reason on standard error. It may include
// every layer below: the extraction (extract/), and through it the disc, the
// decoder and the output files. This is the only place where the process ends.
#include "app/command_line.h"
#include "app/messages.h"
#include "app/output_folder.h"
#include "extract/passes.h"
#include "host/console.h"

#include <new>

namespace {

// The extraction into the folder that -o names, made first when missing; a
// folder this run made is taken away again when the run fails before any
// picture is put in it.
Result extract(const RunOptions& options) {
    try {
        const Outcome<MadeFolders> output = make_output_folder(options.output_folder);
        if (!output) return output.error();
        Result failed = extract_disc(options, print_notice);
        if (failed) output->remove_if_empty();
        return failed;
    } catch (const std::bad_alloc&) {  // from a path
        return Failure{Message::memory, ""};
    }
}

// The whole run, from arguments in UTF-8; returns the exit status.
int run(int argc, const char* const* argv) {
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
    if (const auto* options = std::get_if<RunOptions>(&request))
        failed = extract(*options);
    else
        failed = std::get<Failure>(request);
    if (!failed) return 0;
    print_failure(*failed);
    return 1;
}

}  // namespace

int main(int argc, char** argv) { return run_in_console(argc, argv, run); }
