/*
 * Wraps 2048-byte sectors into full CD frames and makes the subchannel bytes that go with them.
 * The framing and subchannel functions share no state and work on buffers the caller provides, so
 * frames can be made in any order from their address alone. Subchannel bytes are first made
 * channel by channel and interleaved in a separate step when a format wants that. The image writer
 * streams an ISO through the framing and then writes the cue sheet.
 */
#include "raw_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "disc/track/cd_ecc.h"

namespace {

constexpr size_t USER_DATA = 2048;
constexpr uint32_t SYSTEM_AREA_SECTORS = 16;  // before the volume descriptors

uint8_t bcd(uint32_t value) { return static_cast<uint8_t>(value / 10 << 4 | value % 10); }

// Minutes, seconds and frames in BCD.
void put_msf(uint32_t frames, uint8_t* at) {
    at[0] = bcd(frames / 75 / 60);
    at[1] = bcd(frames / 75 % 60);
    at[2] = bcd(frames % 75);
}

// CRC-16 of the Q subchannel: polynomial x^16 + x^12 + x^5 + 1, stored inverted.
uint16_t q_crc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        // Each byte enters at the top of the register, so the bits are taken from the highest
        // down.
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

}  // namespace

void frame_data_sector(const uint8_t* user, uint32_t lba, RawMode mode, uint8_t* frame) {
    std::memset(frame, 0, RAW_FRAME);
    // The sync pattern is a zero, ten FF bytes and a zero; the clearing above supplies both zeros.
    std::memset(frame + 1, 0xFF, 10);
    // Header times include the lead-in, so address 0 becomes 00 02 00.
    put_msf(lba + LEAD_IN_FRAMES, frame + 12);
    frame[15] = mode == RawMode::mode1 ? 1 : 2;
    size_t data_at = 16;
    if (mode != RawMode::mode1) {
        // Subheader twice: file 0, channel 0, submode "data" (and "form 2"), coding 0.
        frame[18] = frame[22] = mode == RawMode::mode2_form2 ? 0x28 : 0x08;
        data_at = 24;
    }
    std::memcpy(frame + data_at, user, USER_DATA);
    // Comes last because the check bytes are computed from what the lines above put in the frame.
    cd_write_edc_ecc(frame);
}

void subchannel_bytes(const FramePosition& position, uint8_t* sub) {
    std::memset(sub, 0, SUBCHANNEL_BYTES);
    // Address 149 of track 1 still has P set; address 150 does not.
    const bool pause = position.index == 0 || (position.track == 1 && position.lba < LEAD_IN_FRAMES);
    if (pause) std::memset(sub, 0xFF, 12);
    uint8_t* q = sub + 12;
    q[0] = position.data ? 0x41 : 0x01;  // control, then ADR 1 (position)
    q[1] = bcd(position.track);
    q[2] = bcd(position.index);
    // Relative time fills q[3] to q[5] and absolute time q[7] to q[9]. q[6] stays zero, and the
    // CRC covers all ten bytes before it.
    put_msf(position.relative, q + 3);
    put_msf(position.lba + LEAD_IN_FRAMES, q + 7);
    const uint16_t crc = q_crc(q, 10);
    q[10] = static_cast<uint8_t>(crc >> 8);
    q[11] = static_cast<uint8_t>(crc);
}

void interleave_subchannel(const uint8_t* sub, uint8_t* interleaved) {
    // Output byte i collects bit i of every channel, counted from the top. For i = 13 that is bit
    // 2 of each channel's byte 1. Input bytes are read again for later outputs, so the two buffers
    // must not overlap.
    for (size_t i = 0; i < SUBCHANNEL_BYTES; ++i) {
        uint8_t byte = 0;
        for (size_t channel = 0; channel < 8; ++channel) {
            const unsigned bit = sub[channel * 12 + i / 8] >> (7 - i % 8) & 1;
            byte = static_cast<uint8_t>(byte | bit << (7 - channel));
        }
        interleaved[i] = byte;
    }
}

void write_raw_image(const std::string& iso, const std::string& bin, const std::string& cue, RawMode mode) {
    std::ifstream in(iso, std::ios::binary);
    std::ofstream out(bin, std::ios::binary);
    if (!in || !out) throw std::runtime_error("cannot open " + iso + " or " + bin);
    std::array<uint8_t, RAW_FRAME> sector{};
    std::array<char, USER_DATA> data{};
    for (uint32_t lba = 0;; ++lba) {
        data.fill(0);  // a last partial sector is padded with zeros
        in.read(data.data(), USER_DATA);
        // A short last read still counts some bytes and is written; the read after it counts none
        // and ends the loop.
        if (in.gcount() <= 0) break;
        const RawMode frame_mode = mode == RawMode::mode2_form1 && lba < SYSTEM_AREA_SECTORS ? RawMode::mode2_form2 : mode;
        frame_data_sector(reinterpret_cast<const uint8_t*>(data.data()), lba, frame_mode, sector.data());
        out.write(reinterpret_cast<const char*>(sector.data()), RAW_FRAME);
    }
    if (!out) throw std::runtime_error("cannot write " + bin);
    std::ofstream sheet(cue);
    sheet << "FILE \"" << std::filesystem::path(bin).filename().string() << "\" BINARY\n"
          << "  TRACK 01 " << (mode == RawMode::mode1 ? "MODE1/2352" : "MODE2/2352") << "\n"
          << "    INDEX 01 00:00:00\n";
    if (!sheet) throw std::runtime_error("cannot write " + cue);
}
