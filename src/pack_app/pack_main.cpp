// kadrix-pack: reads its command line, packs the edited pictures back into the
// disc's archives (pack/) and prints the one line of a failure on standard
// error. This is the only place where the process ends.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <variant>

// The parser's plain scanner instead of std::regex, as kadrix reads its own.
#define CXXOPTS_NO_REGEX
#include <cxxopts.hpp>

#include "host/console.h"
#include "pack/pack.h"

#ifndef KADRIX_VERSION
// Stands in when the build defines no KADRIX_VERSION, so --version still has a string to print.
#define KADRIX_VERSION "unknown"
#endif

namespace {

// Ends in a newline of its own, so a refusal built from it does too; refuse() checks for that.
constexpr const char* USAGE = "kadrix-pack [options] CD-DRIVE PICTURES\n";
constexpr const char* HELP =
    "Puts edited pictures back: writes EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN\n"
    "of the disc CD-DRIVE with the pictures of the folder PICTURES in place.\n"
    "\n"
    "  CD-DRIVE   the original disc, in any form kadrix reads\n"
    "  PICTURES   a folder of pictures named as kadrix names them\n"
    "             (EVEGR_2A.BMP, FGTGR_10.PNG, SDDAT_D1.BMP; any case); each\n"
    "             replaces its picture, the others stay as on the disc\n"
    "\n"
    "Options:\n"
    "  -o DIR       write the three archives into DIR (made when missing)\n"
    "               instead of the current folder\n"
    "  --image NEW  instead, write a patched copy of the disc image: an ISO for\n"
    "               an ISO; for a cue sheet, NEW (a .cue) and its data file beside\n"
    "               it, every changed raw frame's EDC and parity computed again\n"
    "  --check      tell every given picture's bytes against its room; write nothing\n"
    "  --nearest    take the nearest colour of the palette for a colour the\n"
    "               picture's palette does not hold, instead of refusing\n"
    "  -j N         members encoded at a time, 1 to 64 (default: the processors, at most 8)\n"
    "  -h, --help   this text\n"
    "  --version    the version\n"
    "\n"
    "Edit a picture that kadrix wrote, keep its size (320 x 224, sprites\n"
    "40 x 48), and save it as BMP (1, 4, 8, 24 or 32 bits, RLE too) or PNG\n"
    "(palette, grey or RGB; opaque). A palette file may change its colours;\n"
    "a 24-bit file uses the colours its picture's palette holds. Each picture\n"
    "must fit the sectors of its member; the sprite blocks share SD.BIN's\n"
    "102,400 bytes, and the sprites of one block share 16 colours. Nothing is\n"
    "written unless every one of the 867 pictures reads back as asked.\n"
    "\n"
    "A patch for others: xdelta3 -e -s ORIGINAL/EVEGRAPH.BIN EVEGRAPH.BIN EVEGRAPH.xdelta\n";

// Help and Version carry no data: which alternative the Request holds is the whole answer.
struct Help {};
struct Version {};
struct Refusal {
    std::string line;
};
using Request = std::variant<PackOptions, Help, Version, Refusal>;

// hardware_concurrency may return 0 when the number is not known, and the clamp turns that into 1.
// So 0 gives 1 job, 4 gives 4 and 16 gives 8. The bounds must agree with the default that HELP
// states.
int default_jobs() {
    const unsigned processors = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(processors, 1u, 8u));
}

// Turns the arguments into one Request and prints nothing itself; run() acts on the alternative it
// gets. The parser's exceptions become a Refusal here, while std::bad_alloc passes through to
// run().
Request read_command_line(int argc, const char* const* argv) {
    cxxopts::Options table("kadrix-pack");
    // -j is taken as text, not as a number, so that the check further down decides what counts as
    // a number and words the refusal.
    table.add_options()("o", "", cxxopts::value<std::string>())("image", "", cxxopts::value<std::string>())("check", "")("nearest", "")(
        "j", "", cxxopts::value<std::string>())("h,help", "")("version", "")(
        "arguments", "", cxxopts::value<std::vector<std::string>>());
    // Values without an option in front are gathered under "arguments", in the order given: the
    // disc first, then the pictures.
    table.parse_positional({"arguments"});
    try {
        const cxxopts::ParseResult parsed = table.parse(argc, argv);
        // Tested before the arguments are counted, so --help and --version work without a disc or
        // a folder. With both given, help wins.
        if (parsed.count("help")) return Help{};
        if (parsed.count("version")) return Version{};
        const std::vector<std::string> arguments =
            parsed.count("arguments") ? parsed["arguments"].as<std::vector<std::string>>() : std::vector<std::string>{};
        if (arguments.size() != 2) return Refusal{std::string("usage: ") + USAGE};
        PackOptions options;
        options.disc = arguments[0];
        options.pictures = arguments[1];
        if (parsed.count("o")) options.output_folder = parsed["o"].as<std::string>();
        if (parsed.count("image")) options.image = parsed["image"].as<std::string>();
        if (!options.image.empty() && !options.output_folder.empty())
            return Refusal{"--image writes the patched image where NEW says; it takes no -o"};
        options.check = parsed.count("check") > 0;
        options.nearest = parsed.count("nearest") > 0;
        // The default goes in first; a valid -j replaces it below.
        options.jobs = default_jobs();
        if (parsed.count("j")) {
            const std::string given = parsed["j"].as<std::string>();
            // Receives how many characters stoi read, which exposes trailing text: "8x" yields 8
            // with used at 1 against a size of 2, and is refused.
            size_t used = 0;
            int jobs = 0;
            try {
                jobs = std::stoi(given, &used);
            } catch (const std::exception&) {
                // jobs is still 0 when stoi throws, so the range test below refuses the value.
                // That matters for an empty one, where used equals the size.
                used = 0;
            }
            if (used != given.size() || jobs < 1 || jobs > 64)
                return Refusal{"-j " + given + ": the job count is a number from 1 to 64"};
            options.jobs = jobs;
        }
        // Set only once -j is settled, so that both thread counts agree.
        options.disc_settings.chd_threads = options.jobs;
        return options;
    } catch (const cxxopts::exceptions::exception& error) {
        return Refusal{std::string(error.what()) + "; usage: " + USAGE};
    }
}

void show_notice(const std::string& line) { write_to_standard_error("kadrix-pack: " + line + "\n"); }

// Flushed after each line, so that progress is not held back in the buffer when standard output is
// a pipe or a file.
void show_line(const std::string& line) {
    write_line_to_standard_output(line + "\n");
    std::fflush(stdout);
}

// Flushes standard output first, so that lines already printed come before the failure where both
// streams share a destination. The 1 it returns is the status that run() passes on.
int refuse(const std::string& line) {
    std::fflush(stdout);
    // A line that already ends in one is not given a second.
    write_to_standard_error("kadrix-pack: " + line + (line.ends_with('\n') ? "" : "\n"));
    return 1;
}

// Gives 0 for help, the version and a finished pack, and 1 for a refusal or a failure. The try
// spans both parsing and packing, so memory running out in either ends in a plain message.
int run(int argc, const char* const* argv) {
    try {
        const Request request = read_command_line(argc, argv);
        if (std::holds_alternative<Help>(request)) {
            // USAGE brings its own newline, so the one in the format leaves a blank line before
            // HELP.
            std::printf("%s\n%s", USAGE, HELP);
            return 0;
        }
        if (std::holds_alternative<Version>(request)) {
            std::printf("kadrix-pack %s\n", KADRIX_VERSION);
            return 0;
        }
        if (const auto* refusal = std::get_if<Refusal>(&request)) return refuse(refusal->line);
        // Cannot throw: the other three alternatives have returned by now.
        const PackOptions& options = std::get<PackOptions>(request);
        // A PackResult that tests true holds a failure, not a success.
        if (PackResult failed = pack_disc(options, {show_notice, show_line})) return refuse(failed->line);
        return 0;
    } catch (const std::bad_alloc&) {
        return refuse("not enough memory");
    }
}

}  // namespace

int main(int argc, char** argv) { return run_in_console(argc, argv, run); }
