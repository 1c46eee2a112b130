#include "raw_image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

constexpr size_t USER_DATA = 2048;
constexpr size_t RAW_SECTOR = 2352;
constexpr uint32_t PREGAP_FRAMES = 150;  // the two seconds before logical sector 0

uint8_t bcd(uint32_t value) { return static_cast<uint8_t>(value / 10 << 4 | value % 10); }

// Sync pattern, then the sector's address in minutes, seconds and frames, then the mode.
void put_header(std::array<uint8_t, RAW_SECTOR>& sector, uint32_t lba, uint8_t mode) {
    sector.fill(0);
    for (size_t i = 1; i <= 10; ++i) sector[i] = 0xFF;
    const uint32_t frames = lba + PREGAP_FRAMES;
    sector[12] = bcd(frames / 75 / 60);
    sector[13] = bcd(frames / 75 % 60);
    sector[14] = bcd(frames % 75);
    sector[15] = mode;
}

}  // namespace

void write_raw_image(const std::string& iso, const std::string& bin, const std::string& cue, RawMode mode) {
    std::ifstream in(iso, std::ios::binary);
    std::ofstream out(bin, std::ios::binary);
    if (!in || !out) throw std::runtime_error("cannot open " + iso + " or " + bin);
    std::array<uint8_t, RAW_SECTOR> sector{};
    std::array<char, USER_DATA> data{};
    for (uint32_t lba = 0;; ++lba) {
        data.fill(0);  // a last partial sector is padded with zeros
        in.read(data.data(), USER_DATA);
        if (in.gcount() <= 0) break;
        put_header(sector, lba, mode == RawMode::mode1 ? 1 : 2);
        size_t data_at = 16;
        if (mode == RawMode::mode2_form1) {
            // Subheader twice: file 0, channel 0, submode "data", coding 0.
            sector[18] = sector[22] = 0x08;
            data_at = 24;
        }
        std::copy(data.begin(), data.end(), sector.begin() + static_cast<std::ptrdiff_t>(data_at));
        out.write(reinterpret_cast<const char*>(sector.data()), RAW_SECTOR);
    }
    if (!out) throw std::runtime_error("cannot write " + bin);
    std::ofstream sheet(cue);
    sheet << "FILE \"" << std::filesystem::path(bin).filename().string() << "\" BINARY\n"
          << "  TRACK 01 " << (mode == RawMode::mode1 ? "MODE1/2352" : "MODE2/2352") << "\n"
          << "    INDEX 01 00:00:00\n";
    if (!sheet) throw std::runtime_error("cannot write " + cue);
}
