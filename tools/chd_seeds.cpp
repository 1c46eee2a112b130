// chd_seeds FOLDER: makes a CD set (the sample disc as a MODE1 data track, a
// noise and a tone audio track), turns it into a CHD with chdman and writes
// fuzz seeds from it: FOLDER/map/ (the hunk count, 2 bytes
// little-endian, then the compressed map; also the map of a CHD of the data
// track after three other frames, made against the first, whose hunks are
// nearly all its parent's) and FOLDER/hunk/ (codec byte 0 LZMA, 1 deflate,
// 2 FLAC, 3 zstd; frames - 1; then one compressed hunk as chdman stored it,
// the zstd ones recompressed from chdman's deflate hunks, chd_edit.h).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "cd_set.h"
#include "chd_edit.h"
#include "disc/chd/chd.h"
#include "raw_image.h"
#include "sample_disc.h"

namespace {

uint64_t big_endian(const std::vector<uint8_t>& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes.at(at + static_cast<size_t>(i));
    return value;
}

void write_seed(const std::string& path, const std::vector<uint8_t>& prefix, const uint8_t* data, size_t size) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string make_chd(const std::string& folder) {
    build_sample_disc(folder);
    build_iso(folder, folder + "/data.iso", false);
    write_raw_image(folder + "/data.iso", folder + "/data.bin", folder + "/data.cue", RawMode::mode1);
    write_audio_track(folder + "/noise.bin", 150, 200, AudioKind::noise, 1);
    write_audio_track(folder + "/tone.bin", 150, 200, AudioKind::tone, 2);
    write_multi_track_cue(folder + "/game.cue", "data.bin", RawMode::mode1, "noise.bin", "tone.bin");
    create_chd(folder + "/game.cue", folder + "/game.chd");
    return folder + "/game.chd";
}

std::vector<uint8_t> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_map_seed(const std::string& path, const std::vector<uint8_t>& chd) {
    const uint64_t logical_bytes = big_endian(chd, 32, 8), map_offset = big_endian(chd, 40, 8);
    const auto hunk_bytes = static_cast<uint32_t>(big_endian(chd, 56, 4));
    const auto hunk_count = static_cast<uint32_t>((logical_bytes + hunk_bytes - 1) / hunk_bytes);
    write_seed(path, {uint8_t(hunk_count), uint8_t(hunk_count >> 8)}, &chd.at(map_offset), chd.size() - map_offset);
}

// A CHD of the data track after three copies of its first frame, made against `parent`.
std::string make_child_chd(const std::string& folder, const std::string& parent) {
    const std::vector<uint8_t> data = read_whole(folder + "/data.bin");
    std::ofstream bin(folder + "/shifted.bin", std::ios::binary);
    for (int copy = 0; copy < 3; ++copy) bin.write(reinterpret_cast<const char*>(data.data()), RAW_FRAME);
    bin.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    bin.close();
    std::ofstream(folder + "/shifted.cue") << "FILE \"shifted.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    create_chd(folder + "/shifted.cue", folder + "/child.chd", {"-op", parent});
    return folder + "/child.chd";
}

// Up to four hunks of each codec slot of `chd`, the seed's codec byte
// `codecs[slot]` (only the slots that `codecs` names).
void write_hunk_seeds(const std::string& folder, const std::vector<uint8_t>& chd, const std::vector<int>& codecs,
                      int* written) {
    const uint64_t logical_bytes = big_endian(chd, 32, 8), map_offset = big_endian(chd, 40, 8);
    const auto hunk_bytes = static_cast<uint32_t>(big_endian(chd, 56, 4));
    const auto hunk_count = static_cast<uint32_t>((logical_bytes + hunk_bytes - 1) / hunk_bytes);
    const std::vector<uint8_t> map(chd.begin() + static_cast<long>(map_offset), chd.end());
    std::vector<ChdMapEntry> entries;
    if (!chd_decode_map(map, hunk_count, hunk_bytes, entries)) throw std::runtime_error("the map does not decode");
    for (uint32_t hunk = 0; hunk < hunk_count; ++hunk) {
        const ChdMapEntry& entry = entries[hunk];
        const auto slot = static_cast<size_t>(entry.type);
        if (slot >= codecs.size()) continue;
        const int codec = codecs[slot];
        if (written[codec] == 4) continue;
        write_seed(folder + "/hunk/" + std::to_string(codec) + "-" + std::to_string(hunk),
                   {uint8_t(codec), uint8_t(hunk_bytes / CHD_FRAME_BYTES - 1)}, &chd.at(entry.offset), entry.length);
        ++written[codec];
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: chd_seeds FOLDER\n");
        return 2;
    }
    try {
        const std::string folder = argv[1];
        std::filesystem::create_directories(folder + "/map");
        std::filesystem::create_directories(folder + "/hunk");
        const std::string game = make_chd(folder);
        const std::vector<uint8_t> chd = read_whole(game);
        const uint64_t logical_bytes = big_endian(chd, 32, 8);
        const auto hunk_bytes = static_cast<uint32_t>(big_endian(chd, 56, 4));
        const auto hunk_count = static_cast<uint32_t>((logical_bytes + hunk_bytes - 1) / hunk_bytes);
        write_map_seed(folder + "/map/game", chd);
        write_map_seed(folder + "/map/child", read_whole(make_child_chd(folder, game)));

        int written[4] = {};
        write_hunk_seeds(folder, chd, {0, 1, 2}, written);  // chdman's slots: cdlz, cdzl, cdfl
#ifdef KADRIX_HAVE_ZSTD
        create_chd(folder + "/game.cue", folder + "/cdzl.chd", {"-c", "cdzl"});
        write_hunk_seeds(folder, chd_recoded_as_cdzs(read_whole(folder + "/cdzl.chd")), {3}, written);
#endif
        std::printf("seeds from %u hunks: %d LZMA, %d deflate, %d FLAC, %d zstd\n", hunk_count, written[0], written[1],
                    written[2], written[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "chd_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
