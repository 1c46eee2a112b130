// The facts of a CD-ROM frame that every reader of raw sectors shares: the
// sync pattern, the sizes a frame takes in an image file, the 2048 user bytes
// of a data sector and where they begin in each kind of frame. Includes
// nothing of the program's own.
#pragma once

#include <cstdint>
#include <optional>

// User bytes of a data sector (MODE1, MODE2 form 1): the sector of ISO 9660.
inline constexpr uint32_t USER_BYTES = 2048;

// Bytes a frame takes in an image file, by what is kept of it.
inline constexpr uint32_t RAW_FRAME_BYTES = 2352;         // sync, header, data, EDC/ECC
inline constexpr uint32_t MODE2_FRAME_BYTES = 2336;       // MODE2 without sync and header
inline constexpr uint32_t FRAME_SUBCHANNEL_BYTES = 96;    // P to W, after a raw frame
inline constexpr uint32_t RAW_SUBCHANNEL_FRAME_BYTES = RAW_FRAME_BYTES + FRAME_SUBCHANNEL_BYTES;

// The 12 bytes that begin every raw data frame.
inline constexpr uint8_t FRAME_SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Where the header of a raw frame lies: after the sync, three address bytes
// (minute, second and frame in BCD), then the mode byte.
inline constexpr uint32_t FRAME_ADDRESS_AT = 12;
inline constexpr uint32_t FRAME_MODE_BYTE = 15;
// The frames that a header's address counts before disc address 0: the two
// seconds of the first track's pregap.
inline constexpr int64_t ADDRESS_LEAD_FRAMES = 150;

// The disc address that the header of `frame` gives: its minute:second:frame
// less the lead. Nothing when a byte is no BCD number of its range (minutes
// to 99, seconds to 59, frames to 74).
constexpr std::optional<int64_t> header_address(const uint8_t* frame) {
    int64_t digits[3] = {};
    constexpr int64_t LIMIT[3] = {100, 60, 75};
    for (int i = 0; i < 3; ++i) {
        const uint8_t byte = frame[FRAME_ADDRESS_AT + i];
        const int64_t high = byte >> 4, low = byte & 0x0F;
        if (high > 9 || low > 9 || high * 10 + low >= LIMIT[i]) return std::nullopt;
        digits[i] = high * 10 + low;
    }
    return (digits[0] * 60 + digits[1]) * 75 + digits[2] - ADDRESS_LEAD_FRAMES;
}

// The kind of data sector: MODE1, or MODE2 form 1 (the only form that holds
// file system sectors).
enum class DataMode { mode1, mode2 };

// Where the user bytes of a sector of `mode` begin in a frame of `frame_size`
// bytes: 0 in a 2048-byte frame (the user bytes alone), 8 after the MODE2
// subheader of a 2336-byte frame, 16 (MODE1) or 24 (MODE2, after the
// subheader) in a raw frame with or without its subchannel. Nothing for a
// layout that does not exist (a MODE1 sector has no 2336-byte form).
constexpr std::optional<uint32_t> user_offset(DataMode mode, uint32_t frame_size) {
    switch (frame_size) {
        case USER_BYTES: return 0;
        case MODE2_FRAME_BYTES:
            if (mode == DataMode::mode2) return 8;
            return std::nullopt;
        case RAW_FRAME_BYTES:
        case RAW_SUBCHANNEL_FRAME_BYTES: return mode == DataMode::mode1 ? 16 : 24;
        default: return std::nullopt;
    }
}
