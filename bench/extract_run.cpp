// extract_run bmp|png LEVEL JOBS DISC: one extraction into the current folder
// in the given format, PNG level (0 to 9; -1: the command line's default) and
// job count, without the command line's messages; status 1 on a failure. For
// scripts/bench-png, which compares the two formats' runs through the very
// same passes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract/passes.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: extract_run bmp|png LEVEL JOBS DISC\n");
        return 2;
    }
    ExtractOptions options;
    options.format = std::strcmp(argv[1], "png") == 0 ? PictureFormat::png : PictureFormat::bmp;
    const int level = std::atoi(argv[2]);
    options.png_level = level == -1 ? DEFAULT_PNG_LEVEL : level;
    if (options.png_level < 0 || options.png_level > 9) {
        std::fprintf(stderr, "extract_run: PNG level %s is not 0 to 9 or -1\n", argv[2]);
        return 2;
    }
    options.jobs = std::atoi(argv[3]);
    options.disc = argv[4];
    const Result failed = extract_disc(options);
    if (failed) std::fprintf(stderr, "extract_run: failed at %s\n", failed->subject.c_str());
    return failed ? 1 : 0;
}
