#include "disc/rip/raw_layout.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "host/host_files.h"
#include "host/host_path.h"

namespace {

constexpr uint8_t SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t HEADER_MODE = 15;  // after the sync and the three address bytes
constexpr uint32_t DESCRIPTOR_SECTOR = 16;

bool has_bytes(const uint8_t* head, size_t size, size_t at, const void* bytes, size_t count) {
    return at + count <= size && std::memcmp(head + at, bytes, count) == 0;
}

// A volume descriptor of ISO 9660 (any type) begins with its type byte, then "CD001".
bool has_volume_descriptor(const uint8_t* head, size_t size, size_t at) { return has_bytes(head, size, at + 1, "CD001", 5); }

}  // namespace

bool detect_raw_layout(const uint8_t* head, size_t size, uint32_t& frame_size, uint32_t& user_offset) {
    if (has_bytes(head, size, 0, SYNC, sizeof SYNC)) {
        for (const uint32_t frame : {2352u, 2448u}) {
            const size_t descriptor = static_cast<size_t>(DESCRIPTOR_SECTOR) * frame;
            if (!has_bytes(head, size, descriptor, SYNC, sizeof SYNC) || descriptor + HEADER_MODE >= size) continue;
            const uint8_t mode = head[descriptor + HEADER_MODE];
            if (mode != 1 && mode != 2) continue;
            frame_size = frame;
            user_offset = mode == 1 ? 16 : 24;
            return true;
        }
        return false;
    }
    struct Cooked {
        uint32_t frame_size, user_offset;
    };
    for (const Cooked cooked : {Cooked{2048, 0}, Cooked{2336, 8}}) {
        if (has_volume_descriptor(head, size, DESCRIPTOR_SECTOR * cooked.frame_size + cooked.user_offset)) {
            frame_size = cooked.frame_size;
            user_offset = cooked.user_offset;
            return true;
        }
    }
    return false;
}

RipFailure raw_data_track(const std::string& path, DataTrack& track) {
    if (file_kind(path) != FileKind::regular) return RipFailure::unreadable;
    std::ifstream file = host::open_input_stream(path);
    if (!file.is_open()) return RipFailure::unreadable;
    std::vector<uint8_t> head(RAW_HEAD_BYTES);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    if (file.bad()) return RipFailure::unreadable;
    const auto got = static_cast<size_t>(file.gcount());
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end < 0) return RipFailure::unreadable;

    DataTrack result;
    if (!detect_raw_layout(head.data(), got, result.frame_size, result.user_offset)) return RipFailure::unknown_layout;
    result.file = path;
    result.start = 0;
    result.sectors = static_cast<uint64_t>(end) / result.frame_size;
    track = result;
    return RipFailure::none;
}
