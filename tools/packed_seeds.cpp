// packed_seeds FOLDER ECM_FOLDER FILE...: writes FOLDER/stored4.rar and
// FOLDER/stored5.rar, RAR 4 and RAR 5 archives of the files stored
// (rar_stored.h), as seeds of the archive fuzz target, and for each file an
// ECM file of it (ecm_writer.h) in ECM_FOLDER, after the byte by which the
// ECM fuzz target picks how much each of its reads gives.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ecm_writer.h"
#include "rar_stored.h"

namespace fs = std::filesystem;

namespace {

bool write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::fprintf(stderr, "packed_seeds: cannot write %s\n", path.string().c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: packed_seeds FOLDER ECM_FOLDER FILE...\n");
        return 2;
    }
    std::vector<RarFile> files;
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "packed_seeds: cannot read %s\n", argv[i]);
            return 1;
        }
        files.push_back({fs::path(argv[i]).filename().string(),
                         std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    fs::create_directories(argv[1]);
    fs::create_directories(argv[2]);
    if (!write(fs::path(argv[1]) / "stored4.rar", rar_stored(RarVersion::rar4, files)) ||
        !write(fs::path(argv[1]) / "stored5.rar", rar_stored(RarVersion::rar5, files)))
        return 1;
    for (const RarFile& file : files) {
        std::vector<uint8_t> seed = {0xFF};
        const std::vector<uint8_t> ecm = ecm_encode(file.bytes);
        seed.insert(seed.end(), ecm.begin(), ecm.end());
        if (!write(fs::path(argv[2]) / (file.name + ".ecm"), seed)) return 1;
    }
    return 0;
}
