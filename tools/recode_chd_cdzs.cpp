// recode_chd_cdzs CHD OUT
//
// Writes to OUT the CHD file CHD, which chdman made with createcd -c cdzl,cdfl,
// with its cdzl hunks recompressed as cdzs (chd_edit.h): the cdzs CHD that
// newer chdman writes and Debian 12's cannot, for scripts/windows.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chd_edit.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: recode_chd_cdzs CHD OUT\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        std::vector<uint8_t> chd(in ? std::filesystem::file_size(argv[1]) : 0);
        if (!in.read(reinterpret_cast<char*>(chd.data()), static_cast<std::streamsize>(chd.size())) || chd.empty())
            throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const std::vector<uint8_t> recoded = chd_recoded_as_cdzs(chd);
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(recoded.data()), static_cast<std::streamsize>(recoded.size()));
        if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "recode_chd_cdzs: %s\n", error.what());
        return 1;
    }
    return 0;
}
