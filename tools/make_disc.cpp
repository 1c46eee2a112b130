// make_disc FOLDER [--iso FILE] [--iso-rr-joliet FILE] [--mode1 FILE.bin] [--mode2 FILE.bin]
//                  [--rip-set DIR]
//
// Writes a sample disc (EVEGRAPH.BIN, FGTGRAPH.BIN, SD.BIN) into FOLDER, creating
// it if needed, and optionally images of it: a plain ISO 9660 image, one with
// Rock Ridge and Joliet names, raw 2352-byte-sector images with their cue
// sheets (FILE.cue beside FILE.bin) in MODE1 or MODE2 form 1, and every rip of
// rip_sets.h (cue sheets, CloneCD, Alcohol, lone raw images) in DIR.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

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
    std::filesystem::remove(iso);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr,
                     "usage: make_disc FOLDER [--iso FILE] [--iso-rr-joliet FILE] [--mode1 FILE.bin] [--mode2 FILE.bin]"
                     " [--rip-set DIR]\n");
        return 2;
    }
    try {
        const std::string folder = argv[1];
        std::filesystem::create_directories(folder);
        build_sample_disc(folder);
        std::printf("sample disc written to %s\n", folder.c_str());
        for (int i = 2; i < argc; i += 2) {
            const std::string option = argv[i], file = argv[i + 1];
            if (option == "--iso")
                build_iso(folder, file, false);
            else if (option == "--iso-rr-joliet")
                build_iso(folder, file, true);
            else if (option == "--mode1")
                write_raw(folder, file, RawMode::mode1);
            else if (option == "--mode2")
                write_raw(folder, file, RawMode::mode2_form1);
            else if (option == "--rip-set")
                write_rips(folder, file);
            else
                throw std::runtime_error("unknown option " + option);
            std::printf("image written to %s\n", file.c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_disc: %s\n", error.what());
        return 1;
    }
    return 0;
}
