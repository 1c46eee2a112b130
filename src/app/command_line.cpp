#include "app/command_line.h"
#include "app/messages.h"
#include "disc/open_disc.h"
#include "host/conventions.h"
#include "host/host_files.h"
#include "host/host_path.h"
#include "host/processes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <vector>

// The parser's plain scanner instead of std::regex: smaller, quicker to build,
// and free of the regex library's false warnings under the sanitizers.
#define CXXOPTS_NO_REGEX
#include <cxxopts.hpp>

namespace {

constexpr int MAX_DEFAULT_JOBS = 8;
// Without -j, the most threads that decompress a CHD image's hunks: each
// holds its own hunks and codec state, and the run's memory stays bounded
// on a machine of many processors.
constexpr int MAX_DEFAULT_DISC_THREADS = 16;

// An option as the parser knows it: its names ("j,jobs": -j and --jobs) and
// whether a value follows it.
struct OptionName {
    const char* names;
    bool takes_value;
};

constexpr OptionName OPTIONS[] = {
    {"j,jobs", true}, {"o,output", true}, {"png", false},      {"format", true},
    {"png-level", true}, {"h,help", false}, {"version", false}, {"verify", false},
};

// The value the parser gives a switch given as it is meant, bare ("--png"):
// no argument can hold a NUL, so a switch with any other value was given one
// ("--png=yes", "--png=").
const std::string BARE_SWITCH("\0", 1);

// The argument that the parser reads after the last one. The parser fails at
// an option that ends the command line without its value, and then keeps
// nothing of what it read; with this argument after it, the option takes it
// as its value and the value is known to be missing. After anything else it is
// read as one more disc, the last, and dropped.
const char* const END_OF_ARGUMENTS = "";

// The processors this run may use, 1 to MAX_JOBS.
int allowed_processors() { return std::min(host::usable_processors(), MAX_JOBS); }

// The default number of jobs: the processors, at most MAX_DEFAULT_JOBS.
int default_jobs() { return std::min(allowed_processors(), MAX_DEFAULT_JOBS); }

// Without -j, the threads that decompress a CHD image's hunks beside `jobs`
// picture jobs: never fewer than the jobs, and more where processors are
// left, minus half the jobs' share. The picture jobs need processors too: on
// a disc whose hunks decompress quickly, hunk threads that crowd them out
// make the run slower, while a disc of hard-to-decompress hunks gains from
// every thread.
int default_disc_threads(int jobs) {
    return std::clamp(allowed_processors() - jobs / 2, jobs, MAX_DEFAULT_DISC_THREADS);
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
// (messages.cpp), so the descriptions stay empty here. Switches are read as
// text too, BARE_SWITCH when given bare, so that one given a value is refused
// with the program's reason and not the parser's.
cxxopts::Options option_table() {
    cxxopts::Options options("kadrix");
    cxxopts::OptionAdder add = options.add_options();
    for (const OptionName& option : OPTIONS) {
        if (option.takes_value)
            add(option.names, "", cxxopts::value<std::string>());
        else
            add(option.names, "", cxxopts::value<std::string>()->implicit_value(BARE_SWITCH));
    }
    add("disc", "", cxxopts::value<std::vector<std::string>>());
    options.parse_positional({"disc"});
    options.allow_unrecognised_options();  // refused below, with the program's own reason
    return options;
}

// The command line as the parser read it, in one pass over the arguments and
// END_OF_ARGUMENTS.
struct Parse {
    cxxopts::ParseResult result;
    std::vector<std::string> discs;  // the arguments that are no options, in order
    size_t discs_after_end;          // how many of them follow the "--" that ended the options (the last ones)
    std::string missing_value;       // the last argument, when it is an option without its value
};

// Whether `argument` gives an option "--" as its value in itself ("--output=--").
bool gives_dashes_attached(const std::string& argument) {
    if (argument.size() < 5 || argument.rfind("--", 0) != 0 || argument.compare(argument.size() - 3, 3, "=--") != 0)
        return false;
    const std::string name = argument.substr(2, argument.size() - 5);
    return std::any_of(std::begin(OPTIONS), std::end(OPTIONS), [&name](const OptionName& option) {
        const std::string names = option.names;
        return names.substr(names.find(',') + 1) == name;  // the long name, after the short one if any
    });
}

// How many of the discs follow the "--" that ended the options: the first
// "--" that no option took as its value ("-o --" takes it). The options' values
// "--" that are no "--NAME=--" were such arguments, each before the end: at
// the end, as many of them as stand before it; after it come only discs, the
// last ones, as given.
size_t discs_after_end(int argc, const char* const* argv, const Parse& read) {
    const std::vector<cxxopts::KeyValue>& sequence = read.result.arguments();
    size_t dashes_taken = static_cast<size_t>(std::count_if(sequence.begin(), sequence.end(), [](const cxxopts::KeyValue& given) {
        return given.key() != "disc" && given.value() == "--";
    }));
    size_t dashes_before = 0;
    for (int at = 1; at < argc; ++at) {
        if (gives_dashes_attached(argv[at]) && dashes_taken > 0) --dashes_taken;
        if (std::strcmp(argv[at], "--") != 0) continue;
        const auto after = static_cast<size_t>(argc - at - 1);
        const bool only_discs_after = after <= read.discs.size() &&
            std::equal(argv + at + 1, argv + argc, read.discs.end() - static_cast<std::ptrdiff_t>(after));
        if (only_discs_after && dashes_taken <= dashes_before) return after;
        ++dashes_before;
    }
    return 0;
}

Parse parse(int argc, const char* const* argv) {
    std::vector<const char*> arguments(argv, argv + argc);
    arguments.push_back(END_OF_ARGUMENTS);
    Parse read{option_table().parse(argc + 1, arguments.data()), {}, 0, ""};
    if (read.result.count("disc") != 0) read.discs = read.result["disc"].as<std::vector<std::string>>();
    const std::vector<cxxopts::KeyValue>& sequence = read.result.arguments();
    if (!sequence.empty() && sequence.back().key() != "disc")
        read.missing_value = argv[argc - 1];  // END_OF_ARGUMENTS became its value
    else if (!read.discs.empty())
        read.discs.pop_back();  // END_OF_ARGUMENTS itself
    read.discs_after_end = discs_after_end(argc, argv, read);
    return read;
}

// The discs before "--", where an option may stand; the ones after it are discs whatever they look like.
std::span<const std::string> discs_before_end(const Parse& parse) {
    return std::span<const std::string>(parse.discs).first(parse.discs.size() - parse.discs_after_end);
}

// The help as other programs ask for it: "-?", and "/?" on Windows (which
// elsewhere could be a path). The parser takes either for a disc.
bool asks_for_help_as_elsewhere(const std::string& argument) {
    return argument == "-?" || host::asks_for_help_in_system_words(argument);
}

enum class Asked { extraction, help, version };

// Whether the command line asks for the help or the version, whatever else it
// holds; the help wins over the version.
Asked asked_for(const Parse& parse) {
    const std::span<const std::string> before_end = discs_before_end(parse);
    if (parse.result.count("help") != 0 || std::any_of(before_end.begin(), before_end.end(), asks_for_help_as_elsewhere))
        return Asked::help;
    if (parse.result.count("version") != 0) return Asked::version;
    return Asked::extraction;
}

// A switch given a value ("--png=yes"); nothing when there is none.
Result switch_with_value(const cxxopts::ParseResult& result) {
    for (const cxxopts::KeyValue& given : result.arguments()) {
        const bool is_switch = std::any_of(std::begin(OPTIONS), std::end(OPTIONS), [&given](const OptionName& option) {
            return !option.takes_value && given.key() == option.names;
        });
        if (is_switch && given.value() != BARE_SWITCH) return usage_failure("option '--" + given.key() + "' takes no value");
    }
    return {};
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

// The first option that the command line names but the program does not have.
std::string unknown_option(const Parse& parse) {
    const std::vector<std::string>& unmatched = parse.result.unmatched();
    if (!unmatched.empty()) return unmatched.front().substr(0, unmatched.front().find('='));
    for (const std::string& disc : discs_before_end(parse))
        if (looks_like_option(disc)) return disc;
    return "";
}

// The first option given twice with different values ("-j 2 -j 3"), which
// contradict each other; nothing when there is none. Discs are counted
// before.
Result repeated_option(const cxxopts::ParseResult& result) {
    const std::vector<cxxopts::KeyValue>& given = result.arguments();
    for (size_t first = 0; first < given.size(); ++first)
        for (size_t later = first + 1; later < given.size(); ++later)
            if (given[first].key() != "disc" && given[later].key() == given[first].key() &&
                given[later].value() != given[first].value())
                return usage_failure("--" + given[first].key() + " given twice: '" + given[first].value() + "' and '" +
                                     given[later].value() + "'");
    return {};
}

std::string value_of(const cxxopts::ParseResult& result, const char* option) {
    return result.count(option) != 0 ? result[option].as<std::string>() : "";
}

// The job count: -j's, from 1 to MAX_JOBS, or the processors this run may use.
Outcome<int> read_jobs(const cxxopts::ParseResult& result) {
    if (result.count("jobs") == 0) return default_jobs();
    const std::string jobs = value_of(result, "jobs");
    const int count = number_in_range(jobs, 1, MAX_JOBS);
    if (count < 0) return Failure{Message::jobs, jobs, job_count_words() + ", not '" + jobs + "'"};
    return count;
}

// The picture format and PNG level. BMP files unless --png, --format png or a
// --png-level asks for PNG files; the level is --png-level's, from 0 to
// MAX_PNG_LEVEL, or DEFAULT_PNG_LEVEL.
Outcome<PictureEncoding> read_picture_options(const cxxopts::ParseResult& result) {
    const bool png_flag = result.count("png") != 0;
    const bool level_given = result.count("png-level") != 0;
    std::string format = value_of(result, "format");
    std::transform(format.begin(), format.end(), format.begin(), [](char c) { return static_cast<char>(c | 0x20); });
    if (result.count("format") != 0 && format != "png" && format != "bmp")
        return usage_failure("unknown picture format '" + value_of(result, "format") + "' (png or bmp)");
    if (png_flag && format == "bmp") return usage_failure("--png and --format bmp contradict each other");
    int level = DEFAULT_PNG_LEVEL;
    if (level_given) {
        const std::string given = value_of(result, "png-level");
        level = number_in_range(given, 0, MAX_PNG_LEVEL);
        if (level < 0) return usage_failure("--png-level needs a number from 0 to 9, not '" + given + "'");
        if (format == "bmp") return usage_failure("--png-level is for PNG files, and --format bmp asks for BMP files");
    }
    const bool png = png_flag || format == "png" || level_given;
#ifndef KADRIX_HAVE_PNG
    if (png) return usage_failure("PNG files are not supported by this build");
#endif
    return PictureEncoding{png ? PictureFormat::png : PictureFormat::bmp, level};
}

// The options of an extraction, every one decided, or why there is none.
Request run_options_of(const Parse& parse) {
    const cxxopts::ParseResult& result = parse.result;
    const std::vector<std::string>& discs = parse.discs;
    const std::string unknown = unknown_option(parse);
    if (!unknown.empty()) return usage_failure("unknown option '" + unknown + "'");
    if (!parse.missing_value.empty()) {
        const std::string option = option_name(parse.missing_value);
        // A -j without its number has always been the job count error.
        if (option == "-j" || option == "--jobs") return Failure{Message::jobs, "", job_count_words()};
        return usage_failure("option '" + option + "' needs a value");
    }
    if (discs.size() > 1)
        return usage_failure("more than one disc given: '" + discs[0] + "' and '" + discs[1] +
                             "' (quote a path with spaces)");
    if (Result repeated = repeated_option(result)) return *repeated;

    const Outcome<int> jobs = read_jobs(result);
    if (!jobs) return jobs.error();
    const Outcome<PictureEncoding> pictures = read_picture_options(result);
    if (!pictures) return pictures.error();
    const std::string output_folder = value_of(result, "output");
    if (result.count("output") != 0 && output_folder.empty())
        return usage_failure("option '-o' needs a folder, not an empty name");
    if (discs.empty()) return usage_failure("no disc given");
    // A disc reader may use as many threads as -j gives; without -j, the
    // pictures' jobs stop at MAX_DEFAULT_JOBS but a CHD image's hunks may be
    // decompressed on more.
    const int disc_threads = result.count("jobs") != 0 ? *jobs : default_disc_threads(*jobs);
    return RunOptions{discs.front(), output_folder, *jobs, *pictures, DiscSettings{disc_threads},
                      result.count("verify") != 0};
}

}  // namespace

namespace {

const char* count_in_words(size_t count) {
    static constexpr const char* WORDS[] = {"two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    return count >= 2 && count - 2 < std::size(WORDS) ? WORDS[count - 2] : "more";
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of `text` between blanks.
std::vector<std::string> blank_separated(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        if (is_blank(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && !is_blank(text[end])) ++end;
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// `argument` as the arguments that cmd meant, appended to `into`; whether it
// was split.
bool append_split(const std::string& argument, std::vector<std::string>& into) {
    const size_t quote = argument.find('"');
    if (quote == std::string::npos || quote == 0 || (quote + 1 < argument.size() && !is_blank(argument[quote + 1]))) {
        into.push_back(argument);
        return false;
    }
    into.push_back(argument.substr(0, quote) + "\\");
    for (const std::string& word : blank_separated(argument.substr(quote + 1))) append_split(word, into);
    return true;
}

}  // namespace

SplitArguments split_escaped_quotes(const std::vector<std::string>& arguments) {
    SplitArguments split;
    for (const std::string& argument : arguments) {
        const size_t first = split.arguments.size();
        if (!append_split(argument, split.arguments)) continue;
        const size_t count = split.arguments.size() - first;
        std::string note = "read \"";  // the argument as typed: each quote after its backslash
        for (const char c : argument) {
            if (c == '"') note += '\\';
            note += c;
        }
        note.append(" as ");
        if (count == 1) note.append("the folder ").append(split.arguments[first]);
        else note.append(count_in_words(count)).append(" arguments, ");
        for (size_t next = first; count > 1 && next < split.arguments.size(); ++next) {
            if (next > first) note += next + 1 == split.arguments.size() ? " and " : ", ";
            note += split.arguments[next];
        }
        split.notes.push_back(std::move(note));
    }
    return split;
}

namespace {

// Whether `path` starts at a root: "/rips/a.cue", on Windows "E:\rips\a.cue"
// and "\\server\share\a.cue" too (either separator).
bool is_full_path(std::string path) {
    for (char& c : path)
        if (c != ':' && host::is_folder_separator(c)) c = '/';
    return host::is_absolute_path(path);
}

}  // namespace

std::vector<std::string> sheet_of_a_drop(const std::vector<std::string>& arguments) {
    if (arguments.size() < 3) return arguments;
    const std::string* sheet = nullptr;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (!is_full_path(arguments[i])) return arguments;  // typed, not dropped: an option, a word
        if (!names_a_sheet(arguments[i])) continue;
        if (sheet != nullptr) return arguments;  // two sheets: two discs
        sheet = &arguments[i];
    }
    if (sheet == nullptr) return arguments;
    const std::string folder = folder_of(*sheet);
    for (size_t i = 1; i < arguments.size(); ++i)
        if (folder_of(arguments[i]) != folder) return arguments;  // a file of another folder: another disc
    return {arguments[0], *sheet};
}

Request read_command_line(int argc, const char* const* argv) {
    try {
        const Parse read = parse(argc, argv);
        switch (asked_for(read)) {
            case Asked::help: return HelpRequest{};
            case Asked::version: return VersionRequest{};
            case Asked::extraction: break;
        }
        if (Result refused = switch_with_value(read.result)) return *refused;
        return run_options_of(read);
    } catch (const cxxopts::exceptions::exception& error) {
        // Anything the checks above leave to the parser, in its own words.
        return usage_failure(std::string("cannot read the options: ") + error.what());
    } catch (const std::bad_alloc&) {
        return Failure{Message::memory, ""};
    }
}
