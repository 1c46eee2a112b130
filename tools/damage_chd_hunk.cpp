// damage_chd_hunk CHD OUT TRACK      (damage_chd_hunk --help prints this line)
//
// Copies the CD CHD file CHD to OUT with one byte of one hunk's compressed
// data changed: the first compressed hunk from the middle of track TRACK on
// (a track of CD audio, say), so that only that hunk fails to decompress or
// fails its CRC16. Prints the hunk's number, its first frame and its codec
// slot. For the benchmark's run on a disc whose audio is damaged where no
// picture lies.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/chd/chd_format.h"
#include "disc/chd/chd_map.h"

namespace {

constexpr size_t LOGICAL_BYTES_FIELD = 32, MAP_OFFSET_FIELD = 40, META_OFFSET_FIELD = 48, HUNK_BYTES_FIELD = 56;
constexpr size_t MAP_HEADER_BYTES = 16, METADATA_HEADER_BYTES = 16;

std::vector<uint8_t> read_at(std::ifstream& in, uint64_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count)))
        throw std::runtime_error("the CHD is cut short");
    return bytes;
}

// The value of FIELD ("FRAMES") in a track's metadata text, or -1.
long field(const std::string& text, const std::string& name) {
    const size_t at = text.find(name + ":");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + name.size() + 1, nullptr, 10);
}

// The first frame of `track` inside the CHD and its frame count: tracks lie
// one after the other, each padded to a multiple of 4 frames.
std::pair<uint64_t, uint64_t> track_frames(std::ifstream& in, uint64_t meta_offset, long track) {
    std::vector<std::pair<long, long>> tracks;  // number, frames
    for (uint64_t offset = meta_offset; offset != 0;) {
        const std::vector<uint8_t> header = read_at(in, offset, METADATA_HEADER_BYTES);
        const auto length = static_cast<size_t>(chd_big_endian(&header[5], 3));
        if (std::memcmp(header.data(), "CHT2", 4) == 0 || std::memcmp(header.data(), "CHTR", 4) == 0) {
            const std::vector<uint8_t> text = read_at(in, offset + METADATA_HEADER_BYTES, length);
            const std::string line(text.begin(), text.end());
            tracks.emplace_back(field(line, "TRACK"), field(line, "FRAMES"));
        }
        offset = chd_big_endian(&header[8], 8);
    }
    uint64_t first = 0;
    for (long number = 1; number <= static_cast<long>(tracks.size()); ++number)
        for (const auto& [n, frames] : tracks)
            if (n == number) {
                if (n == track) return {first, static_cast<uint64_t>(frames)};
                first += (static_cast<uint64_t>(frames) + 3) / 4 * 4;
            }
    throw std::runtime_error("no track " + std::to_string(track) + " in the CHD's metadata");
}

bool compressed(ChdHunkType type) { return static_cast<uint8_t>(type) <= static_cast<uint8_t>(ChdHunkType::codec3); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("usage: damage_chd_hunk CHD OUT TRACK");
        return 0;
    }
    if (argc != 4) {
        std::fputs("damage_chd_hunk: CHD, OUT and TRACK needed\nusage: damage_chd_hunk CHD OUT TRACK\n", stderr);
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot open ") + argv[1]);
        const std::vector<uint8_t> header = read_at(in, 0, CHD_HEADER_BYTES);
        if (std::memcmp(header.data(), "MComprHD", 8) != 0 || chd_big_endian(&header[12], 4) != 5)
            throw std::runtime_error("not a CHD v5 file");
        const auto hunk_bytes = static_cast<uint32_t>(chd_big_endian(&header[HUNK_BYTES_FIELD], 4));
        const uint64_t logical = chd_big_endian(&header[LOGICAL_BYTES_FIELD], 8);
        const auto hunk_count = static_cast<uint32_t>((logical + hunk_bytes - 1) / hunk_bytes);
        const uint64_t map_offset = chd_big_endian(&header[MAP_OFFSET_FIELD], 8);
        const std::vector<uint8_t> map_header = read_at(in, map_offset, MAP_HEADER_BYTES);
        const std::vector<uint8_t> map_bytes =
            read_at(in, map_offset, MAP_HEADER_BYTES + static_cast<size_t>(chd_big_endian(map_header.data(), 4)));
        std::vector<ChdMapEntry> map;
        if (!chd_decode_map(map_bytes, hunk_count, hunk_bytes, map)) throw std::runtime_error("the CHD's map does not decode");

        const auto [first, frames] = track_frames(in, chd_big_endian(&header[META_OFFSET_FIELD], 8), std::strtol(argv[3], nullptr, 10));
        const uint32_t frames_per_hunk = hunk_bytes / CHD_FRAME_BYTES;
        uint32_t hunk = static_cast<uint32_t>((first + frames / 2) / frames_per_hunk);
        const auto last = static_cast<uint32_t>((first + frames) / frames_per_hunk);
        while (hunk < last && !(compressed(map[hunk].type) && map[hunk].length > 0)) ++hunk;
        if (hunk >= last) throw std::runtime_error("no compressed hunk in the second half of that track");
        in.close();

        std::filesystem::copy_file(argv[1], argv[2], std::filesystem::copy_options::overwrite_existing);
        std::fstream out(argv[2], std::ios::binary | std::ios::in | std::ios::out);
        const uint64_t at = map[hunk].offset + map[hunk].length / 2;
        char byte = 0;
        out.seekg(static_cast<std::streamoff>(at));
        out.get(byte);
        out.seekp(static_cast<std::streamoff>(at));
        out.put(static_cast<char>(byte ^ 0x5A));
        if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
        std::printf("hunk %u (frames %u to %u, codec slot %u) changed at byte %llu\n", hunk, hunk * frames_per_hunk,
                    (hunk + 1) * frames_per_hunk - 1, static_cast<unsigned>(map[hunk].type),
                    static_cast<unsigned long long>(at));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "damage_chd_hunk: %s\n", error.what());
        return 1;
    }
    return 0;
}
