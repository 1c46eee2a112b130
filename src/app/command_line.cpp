#include "app/command_line.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

// The parser's plain scanner instead of std::regex: smaller, quicker to build,
// and free of the regex library's false warnings under the sanitizers.
#define CXXOPTS_NO_REGEX
#include <cxxopts.hpp>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

constexpr int MAX_DEFAULT_JOBS = 8;
constexpr int MAX_JOBS = 64;
constexpr int MAX_PNG_LEVEL = 9;

// The processors this run may use, as the default number of jobs.
int default_jobs() {
    int processors = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = CPU_COUNT(&allowed);
#endif
    return std::clamp(processors, 1, MAX_DEFAULT_JOBS);
}

// The decimal number `text` when it lies from `low` to `high`; -1 otherwise.
int number_in_range(const std::string& text, int low, int high) {
    int number = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || stop != end || text.empty() || number < low || number > high) return -1;
    return number;
}

Failure usage_failure(std::string reason) { return Failure{Message::usage, "", std::move(reason)}; }

// The options as the parser knows them. The help text is the program's own
// (messages.cpp), so the descriptions stay empty here.
cxxopts::Options option_table() {
    cxxopts::Options options("kadrix");
    options.add_options()                                        //
        ("j,jobs", "", cxxopts::value<std::string>())            //
        ("o,output", "", cxxopts::value<std::string>())          //
        ("png", "")                                              //
        ("format", "", cxxopts::value<std::string>())            //
        ("png-level", "", cxxopts::value<std::string>())         //
        ("h,help", "")                                           //
        ("version", "")                                          //
        ("disc", "", cxxopts::value<std::vector<std::string>>());
    options.parse_positional({"disc"});
    options.allow_unrecognised_options();  // refused below, with the program's own reason
    return options;
}

struct Parse {
    cxxopts::ParseResult result;
    std::string missing_value;  // the option that ends argv without its value, if any
};

// The parser takes whatever follows an option as its value, so a value can be
// missing only after the last argument: the rest is then read without it, so
// that --help before it still wins.
Parse parse(int argc, const char* const* argv) {
    try {
        return {option_table().parse(argc, argv), ""};
    } catch (const cxxopts::exceptions::missing_argument&) {
        return {option_table().parse(argc - 1, argv), argv[argc - 1]};
    }
}

// "-o" for "-o" and for a group such as "-xo", which ends in the option that
// wants the value; a long option as it is.
std::string option_name(const std::string& argument) {
    if (argument.rfind("--", 0) == 0) return argument.substr(0, argument.find('='));
    return std::string("-") + argument.back();
}

// An argument the parser let through as a disc although it has the shape of
// an option: "-x" it did not recognise, or the Windows habit "/?".
bool looks_like_option(const std::string& argument) {
    return (argument.size() > 1 && argument[0] == '-') || argument == "/?";
}

// How many arguments follow the first "--": all of them are discs.
size_t arguments_after_end(int argc, const char* const* argv) {
    for (int next = 1; next < argc; ++next)
        if (std::strcmp(argv[next], "--") == 0) return static_cast<size_t>(argc - next - 1);
    return 0;
}

// The first option that the command line names but the program does not have.
std::string unknown_option(const Parse& parse, const std::vector<std::string>& discs, size_t after_end) {
    const std::vector<std::string>& unmatched = parse.result.unmatched();
    if (!unmatched.empty()) return unmatched.front().substr(0, unmatched.front().find('='));
    for (size_t next = 0; next + after_end < discs.size(); ++next)
        if (looks_like_option(discs[next])) return discs[next];
    return "";
}

std::string value_of(const cxxopts::ParseResult& result, const char* option) {
    return result.count(option) != 0 ? result[option].as<std::string>() : "";
}

// The picture format and PNG level into `options`, or why they cannot be read.
Result read_picture_options(const cxxopts::ParseResult& result, ExtractOptions& options) {
    const bool png_flag = result.count("png") != 0;
    if (png_flag) options.format = PictureFormat::png;
    if (result.count("format") != 0) {
        std::string format = value_of(result, "format");
        std::transform(format.begin(), format.end(), format.begin(), [](char c) { return static_cast<char>(c | 0x20); });
        if (format != "png" && format != "bmp")
            return usage_failure("unknown picture format '" + value_of(result, "format") + "' (png or bmp)");
        if (png_flag && format == "bmp") return usage_failure("--png and --format bmp contradict each other");
        options.format = format == "png" ? PictureFormat::png : PictureFormat::bmp;
    }
    if (result.count("png-level") != 0) {
        const std::string level = value_of(result, "png-level");
        options.png_level = number_in_range(level, 0, MAX_PNG_LEVEL);
        if (options.png_level < 0) return usage_failure("--png-level needs a number from 0 to 9, not '" + level + "'");
    }
#ifndef KADRIX_HAVE_PNG
    if (options.format == PictureFormat::png) return usage_failure("PNG files are not supported by this build");
#endif
    return {};
}

Request request_of(const Parse& parse, int argc, const char* const* argv) {
    const cxxopts::ParseResult& result = parse.result;
    if (result.count("help") != 0) return HelpRequest{};
    if (result.count("version") != 0) return VersionRequest{};

    std::vector<std::string> discs;
    if (result.count("disc") != 0) discs = result["disc"].as<std::vector<std::string>>();
    const std::string unknown = unknown_option(parse, discs, arguments_after_end(argc, argv));
    if (!unknown.empty()) return usage_failure("unknown option '" + unknown + "'");
    if (!parse.missing_value.empty()) {
        const std::string option = option_name(parse.missing_value);
        // A -j without its number has always been the job count error.
        if (option == "-j" || option == "--jobs") return Failure{Message::jobs, "", "-j needs a number from 1 to 64"};
        return usage_failure("option '" + option + "' needs a value");
    }
    if (discs.size() > 1)
        return usage_failure("more than one disc given: '" + discs[0] + "' and '" + discs[1] +
                             "' (quote a path with spaces)");

    ExtractOptions options;
    options.jobs = default_jobs();
    if (result.count("jobs") != 0) {
        const std::string jobs = value_of(result, "jobs");
        options.jobs = number_in_range(jobs, 1, MAX_JOBS);
        if (options.jobs < 0) return Failure{Message::jobs, jobs, "-j needs a number from 1 to 64, not '" + jobs + "'"};
    }
    if (Result failed = read_picture_options(result, options)) return *failed;
    if (result.count("output") != 0) {
        options.output_folder = value_of(result, "output");
        if (options.output_folder.empty()) return usage_failure("option '-o' needs a folder, not an empty name");
    }
    if (discs.empty()) return usage_failure("no disc given");
    options.disc = discs.front();
    return options;
}

}  // namespace

Request read_command_line(int argc, const char* const* argv) {
    try {
        return request_of(parse(argc, argv), argc, argv);
    } catch (const cxxopts::exceptions::exception& error) {
        // Such as a value given to a switch (--png=yes).
        return usage_failure(std::string("cannot read the options: ") + error.what());
    } catch (const std::bad_alloc&) {
        return Failure{Message::memory, ""};
    }
}
