// extract_run bmp|png LEVEL JOBS DISC: one extraction into the current folder
// in the given format, PNG level (-1: DEFAULT_PNG_LEVEL) and job count, without
// the command line's messages; status 1 on a failure. For scripts/bench-png,
// which compares the two formats' runs through the very same passes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract/passes.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: extract_run bmp|png LEVEL JOBS DISC\n");
        return 2;
    }
    const PictureFormat format = std::strcmp(argv[1], "png") == 0 ? PictureFormat::png : PictureFormat::bmp;
    const int level = std::atoi(argv[2]);
    const int jobs = std::atoi(argv[3]);
    const int png_level = level == -1 ? DEFAULT_PNG_LEVEL : level;
    if (png_level < 0 || png_level > 9 || jobs < 1 || jobs > MAX_JOBS) {
        std::fprintf(stderr, "extract_run: PNG level %s is not 0 to 9 or -1, or job count %s not 1 to %d\n", argv[2],
                     argv[3], MAX_JOBS);
        return 2;
    }
    const RunOptions options{argv[4], "", jobs, {format, png_level}, DiscSettings{jobs}, false};
    const Result failed = extract_disc(options, [](const std::string& notice) { std::fprintf(stderr, "extract_run: %s\n", notice.c_str()); });
    if (failed) std::fprintf(stderr, "extract_run: failed at %s\n", failed->subject.c_str());
    return failed ? 1 : 0;
}
