// Frames a 2048-byte-sector ISO image as the raw sectors of a CD, as disc
// rippers write them: 2352-byte frames with sync, BCD address header and mode,
// and the subchannel bytes of 2448-byte frames and CloneCD .sub files.
#pragma once

#include <cstdint>
#include <string>

// The kind of a data frame. The archives lie in MODE1 or MODE2 form 1 frames;
// form 2 frames (2324 bytes, no parity) are where XA discs keep streams.
enum class RawMode { mode1, mode2_form1, mode2_form2 };

constexpr uint32_t RAW_FRAME = 2352;
constexpr uint32_t SUBCHANNEL_BYTES = 96;
constexpr uint32_t LEAD_IN_FRAMES = 150;  // the two seconds before disc address 0

// Where a frame lies on the disc, for its header and its subchannel.
struct FramePosition {
    uint32_t lba = 0;       // disc address from 0
    uint8_t track = 1;      // 1 to 99
    uint8_t index = 1;      // 0 in a pregap
    uint32_t relative = 0;  // frames from the track's INDEX 01 (counting down in its pregap)
    bool data = true;       // a data track (Q control 4) or audio (0)
};

// Writes the 2352-byte frame of data sector `lba` holding `user` (2048 bytes):
// sync, address and mode, then the user bytes at 16 (MODE1) or after the
// subheader at 24 (MODE2, the rest of a form 2 frame's 2324 bytes zero), then
// the EDC and the P and Q parity (form 2: the EDC only), as a disc has them.
void frame_data_sector(const uint8_t* user, uint32_t lba, RawMode mode, uint8_t* frame);

// The 96 subchannel bytes of a frame, channel by channel (P to W, 12 bytes
// each, as CloneCD's .sub holds them): P set in pregaps and in the first two
// seconds of track 1, Q its position in mode 1 with its CRC, R to W zero.
void subchannel_bytes(const FramePosition& position, uint8_t* sub);

// The same 96 bytes interleaved, one bit of every channel a byte, P in the top
// bit (as 2448-byte frames of Alcohol images hold them).
void interleave_subchannel(const uint8_t* sub, uint8_t* interleaved);

// Writes `bin` (raw sectors) and `cue` (naming the .bin by its file name) from
// the ISO image `iso`. A MODE2 track keeps its 16 sectors of system area in
// form 2 frames, so that it holds both forms, as XA discs do. Throws std::runtime_error when a file cannot be read or
// written.
void write_raw_image(const std::string& iso, const std::string& bin, const std::string& cue, RawMode mode);
