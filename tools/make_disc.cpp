// make_disc FOLDER [--flat | --photo] [--iso FILE] [--iso-rr-joliet FILE] [--mode1 FILE.bin] [--mode2 FILE.bin]
//                  [--rip-set DIR] [--nero-set DIR]      (make_disc --help prints this line)
//
// Writes a sample disc (EVEGRAPH.BIN, FGTGRAPH.BIN, SD.BIN) into FOLDER, creating
// it if needed, and optionally images of it: a plain ISO 9660 image, one with
// Rock Ridge and Joliet names, raw 2352-byte-sector images with their cue
// sheets (FILE.cue beside FILE.bin) in MODE1 or MODE2 form 1, and every rip of
// rip_sets.h (cue sheets, cdrdao .toc, CloneCD, Alcohol, lone raw images) in DIR, and
// the Nero images of nero_image.h in the DIR of --nero-set. The
// pictures are the realistic test cards, whose blocks fill their members as on
// a real disc, or with --flat the flat ones, or with --photo no test cards but
// pictures of flat areas, dither and noise (testcard.h). It prints how full the members are.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "disc_layout.h"
#include "nero_image.h"
#include "raw_image.h"
#include "rip_sets.h"
#include "sample_disc.h"

namespace {

std::string cue_for(const std::string& bin) { return std::filesystem::path(bin).replace_extension(".cue").string(); }

void write_raw(const std::string& folder, const std::string& bin, RawMode mode) {
    const std::string iso = bin + ".iso.tmp";
    build_iso(folder, iso, false);
    write_raw_image(iso, bin, cue_for(bin), mode);
    std::filesystem::remove(iso);
}

void write_rips(const std::string& folder, const std::string& dir) {
    std::filesystem::create_directories(dir);
    const std::string iso = dir + "/sample.iso.tmp";
    build_iso(folder, iso, false);
    for (const RipSet& set : write_rip_sets(iso, dir)) std::printf("%-15s %s\n", set.name.c_str(), set.entry.c_str());
    for (const RipSet& set : write_toc_sets(iso, dir)) std::printf("%-15s %s\n", set.name.c_str(), set.entry.c_str());
    std::filesystem::remove(iso);
}

void write_nero(const std::string& folder, const std::string& dir) {
    std::filesystem::create_directories(dir);
    const std::string iso = dir + "/sample.iso.tmp";
    build_iso(folder, iso, false);
    for (const RipSet& set : write_nero_sets(iso, dir)) std::printf("%-22s %s\n", set.name.c_str(), set.entry.c_str());
    std::filesystem::remove(iso);
}

// Minimum, median and maximum of how much of its member each block fills.
void print_fill(const char* what, std::vector<BlockFigures>::const_iterator first,
                std::vector<BlockFigures>::const_iterator last) {
    std::vector<double> fill;
    for (auto it = first; it != last; ++it) fill.push_back(100.0 * static_cast<double>(it->bytes) / static_cast<double>(it->member));
    std::sort(fill.begin(), fill.end());
    std::printf("  %-13s %3zu blocks fill %5.1f / %5.1f / %5.1f %% of their members (min / median / max)\n", what,
                fill.size(), fill.front(), fill[fill.size() / 2], fill.back());
}

void print_figures(const std::vector<BlockFigures>& figures, double seconds) {
    BlockFigures total;
    for (const BlockFigures& block : figures) {
        total.bytes += block.bytes;
        total.decoded += block.decoded;
        total.literals += block.literals;
        total.references += block.references;
        total.overlapping += block.overlapping;
    }
    print_fill("EVEGRAPH.BIN", figures.begin(), figures.begin() + DISC_EVENT_MEMBERS);
    const auto sprites = figures.begin() + DISC_EVENT_MEMBERS + DISC_FIGHT_MEMBERS;
    print_fill("FGTGRAPH.BIN", figures.begin() + DISC_EVENT_MEMBERS, sprites);
    print_fill("SD.BIN", sprites, figures.end());
    print_fill("all", figures.begin(), figures.end());
    const auto tokens = static_cast<double>(total.literals + total.references);
    std::printf("  %.1f MB of blocks decode to %.1f MB: %.3f tokens per decoded byte, %.1f %% of them literals, "
                "%.1f %% of references overlapping; built in %.2f s\n",
                static_cast<double>(total.bytes) / 1e6, static_cast<double>(total.decoded) / 1e6,
                tokens / static_cast<double>(total.decoded), 100.0 * static_cast<double>(total.literals) / tokens,
                100.0 * static_cast<double>(total.overlapping) / static_cast<double>(total.references), seconds);
}

constexpr const char* USAGE =
    "usage: make_disc FOLDER [--flat | --photo] [--iso FILE] [--iso-rr-joliet FILE] [--mode1 FILE.bin] [--mode2 FILE.bin] "
    "[--rip-set DIR] [--nero-set DIR]\n";

struct Request {
    std::string folder;
    CardStyle style = CardStyle::realistic;
    std::vector<std::pair<std::string, std::string>> images;  // option, file
    bool help = false;
};

bool takes_file(const std::string& option) {
    return option == "--iso" || option == "--iso-rr-joliet" || option == "--mode1" || option == "--mode2" ||
           option == "--rip-set" || option == "--nero-set";
}

// The request, or what is wrong with the command line.
std::variant<Request, std::string> parse(const std::vector<std::string>& args) {
    Request request;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            request.help = true;
        } else if (arg == "--flat") {
            request.style = CardStyle::flat;
        } else if (arg == "--photo") {
            request.style = CardStyle::photo;
        } else if (takes_file(arg)) {
            if (i + 1 == args.size()) return arg + " needs a file name";
            request.images.emplace_back(arg, args[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else if (!request.folder.empty()) {
            return "one FOLDER only, not also " + arg;
        } else {
            request.folder = arg;
        }
    }
    if (request.folder.empty() && !request.help) return "no FOLDER given";
    return request;
}

// An image file can be written only into a folder that exists: xorriso and the
// raw image writer would fail later with a message that names neither.
std::string missing_folder(const Request& request) {
    for (const auto& [option, file] : request.images) {
        if (option == "--rip-set" || option == "--nero-set") continue;  // created as needed
        const std::filesystem::path folder = std::filesystem::path(file).parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder))
            return "cannot write " + file + ": no folder " + folder.string();
    }
    return "";
}

void write_image(const std::string& folder, const std::string& option, const std::string& file) {
    if (option == "--iso")
        build_iso(folder, file, false);
    else if (option == "--iso-rr-joliet")
        build_iso(folder, file, true);
    else if (option == "--mode1")
        write_raw(folder, file, RawMode::mode1);
    else if (option == "--mode2")
        write_raw(folder, file, RawMode::mode2_form1);
    else if (option == "--nero-set")
        write_nero(folder, file);
    else
        write_rips(folder, file);
    std::printf("image written to %s\n", file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "make_disc: %s\n%s", problem->c_str(), USAGE);
        return 2;
    }
    const Request& request = std::get<Request>(parsed);
    if (request.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    try {
        if (const std::string problem = missing_folder(request); !problem.empty()) throw std::runtime_error(problem);
        std::filesystem::create_directories(request.folder);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<BlockFigures> figures = build_sample_disc(request.folder, request.style);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("sample disc (%s) written to %s\n", request.style == CardStyle::flat    ? "flat cards"
                                                       : request.style == CardStyle::photo ? "photo pictures"
                                                                                           : "realistic cards",
                    request.folder.c_str());
        print_figures(figures, took.count());
        for (const auto& [option, file] : request.images) write_image(request.folder, option, file);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_disc: %s\n", error.what());
        return 1;
    }
    return 0;
}
