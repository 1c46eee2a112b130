// make_disc FOLDER: writes a sample disc (EVEGRAPH.BIN, FGTGRAPH.BIN, SD.BIN)
// into FOLDER, creating it if needed.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "sample_disc.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_disc FOLDER\n");
        return 2;
    }
    try {
        std::filesystem::create_directories(argv[1]);
        build_sample_disc(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_disc: %s\n", error.what());
        return 1;
    }
    std::printf("sample disc written to %s\n", argv[1]);
    return 0;
}
