// rar_seeds FOLDER FILE...: writes FOLDER/stored4.rar and FOLDER/stored5.rar,
// RAR 4 and RAR 5 archives of the files stored (rar_stored.h), as seeds of
// the archive fuzz target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "rar_stored.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rar_seeds FOLDER FILE...\n");
        return 2;
    }
    std::vector<RarFile> files;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "rar_seeds: cannot read %s\n", argv[i]);
            return 1;
        }
        // The archive keeps the last part of the path alone, so inputs from different folders that
        // share a file name become entries of the same name. Contents are held in memory until
        // both archives are built, and an unreadable input ends the run before the folder is
        // created.
        files.push_back({fs::path(argv[i]).filename().string(),
                         std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    fs::create_directories(argv[1]);
    // Both versions are built from the same list, so the two seeds differ in format but not in
    // content.
    for (const auto& [version, name] : {std::pair{RarVersion::rar4, "stored4.rar"}, std::pair{RarVersion::rar5, "stored5.rar"}}) {
        const std::vector<uint8_t> bytes = rar_stored(version, files);
        std::ofstream out(fs::path(argv[1]) / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A failed open is caught here too, because writing to a stream that did not open leaves
        // it failed.
        if (!out) {
            std::fprintf(stderr, "rar_seeds: cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}
