// The program: reads the command line, carries out the request and prints the
// one line of its failure, with its reason on standard error. It may include
// every layer below: the extraction (extract/), and through it the disc, the
// decoder and the output files. This is the only place where the process ends.
#include "app/command_line.h"
#include "app/messages.h"
#include "app/output_folder.h"
#include "extract/passes.h"
#include "host/console.h"
#include "host/conventions.h"
#include "host/host_path.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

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

// The output folder by its full path ("" is the current folder), without the
// separator that a full path of a folder may end in.
std::string folder_shown(const std::string& folder) {
    std::string shown = host::full_path(folder.empty() ? std::string(".") : folder);
    while (shown.size() > 1 && host::is_folder_separator(shown.back()) && shown[shown.size() - 2] != ':') shown.pop_back();
    return shown;
}

// The request of the command line carried out; returns the exit status. A
// failure's reason is followed by `notes`, what was read otherwise than given.
int carry_out(int argc, const char* const* argv, const std::vector<std::string>& notes) {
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
    if (const auto* options = std::get_if<RunOptions>(&request)) {
        failed = extract(*options);
        // A window that Explorer made shows the count-down alone otherwise.
        if (!failed && console_of_its_own()) print_notice("the pictures are in " + folder_shown(options->output_folder));
    } else {
        failed = std::get<Failure>(request);
    }
    if (!failed) return 0;
    print_failure(*failed);
    for (const std::string& note : notes) print_notice(note);
    if (argc <= 1 && console_of_its_own()) print_drop_hint();  // started by a double click
    return 1;
}

// Whether the process has room to start. The C++ runtime sets memory aside
// for its exceptions while the program loads, and none when there is no room
// then: a bad_alloc thrown later would end the process without its line. A
// start short of more than that is the memory failure at once.
bool has_room_to_start() {
    void* volatile room = std::malloc(128 * 1024);  // volatile: the call is made, never folded away
    const bool found = room != nullptr;
    std::free(room);
    return found;
}

// The arguments as the user meant them, then carried out: where they come as
// the C runtime reads cmd's quotes (Windows), the files that Explorer dropped
// are one disc and a quoted folder that ends in a backslash is read as cmd
// meant it first.
int carry_out_as_meant(int argc, const char* const* argv) {
    std::vector<std::string> given(argv, argv + argc);
    if (console_of_its_own()) given = sheet_of_a_drop(given);  // files that Explorer dropped
    const SplitArguments split = split_escaped_quotes(given);
    std::vector<const char*> pointers;
    for (const std::string& argument : split.arguments) pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    return carry_out(static_cast<int>(split.arguments.size()), pointers.data(), split.notes);
}

// The whole run, from arguments in UTF-8; returns the exit status.
int run(int argc, const char* const* argv) {
    if (!has_room_to_start()) {
        print_failure(Failure{Message::memory, ""});
        return 1;
    }
    if (!host::arguments_read_as_cmd_quotes()) return carry_out(argc, argv, {});
    try {
        return carry_out_as_meant(argc, argv);
    } catch (const std::bad_alloc&) {
        print_failure(Failure{Message::memory, ""});
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) { return run_in_console(argc, argv, run); }
