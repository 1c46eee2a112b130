// Fuzz target: the check and the corrector of raw frames over arbitrary
// frames, each in a heap buffer of exactly its size, so that a read or write
// outside it is caught. A frame that the check accepts has a matching EDC
// (form 2: unless its EDC field is zero; form 1: unless its EDC field and
// parity are all zero), and a second check finds it intact.
//
// Input: byte 0 picks the track's mode (bit 0: MODE2) and what follows it
// (bit 1): either a whole 2352-byte frame (zeros where the input ends), or
// the 2064 bytes from the frame's start that a frame is completed from with
// the sync, a real EDC and parity, then damage as (offset high, offset low, XOR) triples.
// Bit 2 checks the frame as a 2336-byte MODE2 frame too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disc/track/cd_ecc.h"
#include "disc/track/data_track.h"

namespace {

uint32_t little_endian_32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

bool accepted_with_its_edc(const uint8_t* frame, DataMode mode, FrameCheck check) {
    if (check == FrameCheck::damaged) return true;
    if (cd_form1_edc_matches(frame, mode)) return true;
    if (check == FrameCheck::no_edc) {
        for (size_t i = mode == DataMode::mode1 ? 2064 : 2072; i < 2352; ++i)
            if (frame[i] != 0) return false;
        return true;
    }
    if (mode != DataMode::mode2) return false;
    const uint32_t field = little_endian_32(frame + 2348);
    if (check == FrameCheck::unchecked) return field == 0;
    return check == FrameCheck::intact && cd_edc(frame + 16, 2332) == field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const DataMode mode = (data[0] & 1) != 0 ? DataMode::mode2 : DataMode::mode1;
    const bool made = (data[0] & 2) != 0, as_2336 = (data[0] & 4) != 0;
    ++data, --size;

    std::vector<uint8_t> frame(CD_FRAME_BYTES, 0);
    size_t damaged = 0;
    std::vector<uint8_t> original;
    if (!made) {
        std::memcpy(frame.data(), data, size < frame.size() ? size : frame.size());
    } else {
        const size_t head = size < 2064 ? size : 2064;
        std::memcpy(frame.data(), data, head);
        std::memcpy(frame.data(), FRAME_SYNC, sizeof FRAME_SYNC);  // as every real frame has it
        frame[15] = mode == DataMode::mode2 ? 2 : 1;
        if (mode == DataMode::mode2) frame[18] = frame[22] = static_cast<uint8_t>(frame[18] & ~0x20);  // form 1
        cd_write_edc_ecc(frame.data());
        original = frame;
        for (size_t at = head; at + 3 <= size; at += 3) {
            frame[(size_t{data[at]} << 8 | data[at + 1]) % frame.size()] ^= data[at + 2];
            ++damaged;
        }
    }

    std::vector<uint8_t> checked = frame;
    const FrameCheck check = cd_check_frame(checked.data(), mode);
    if (!accepted_with_its_edc(checked.data(), mode, check)) std::abort();
    if (check == FrameCheck::corrected && cd_check_frame(checked.data(), mode) != FrameCheck::intact) std::abort();
    // One wrong byte is always set right, or lies where nothing checks it
    // (a submode that it turns to form 2 over a zero EDC field excepted).
    if (made && damaged == 1 && check != FrameCheck::unchecked) {
        if (check == FrameCheck::damaged) std::abort();
        if (std::memcmp(checked.data() + 16, original.data() + 16, 2072 - 16) != 0) std::abort();
    }

    // The check of a frame by itself: a raw frame that it takes has the sync
    // and the track's mode byte.
    std::vector<uint8_t> whole = frame;
    const FrameVerdict verdict = check_frame(whole.data(), CD_FRAME_BYTES, mode);
    if (verdict.fault == FrameFault::none &&
        (std::memcmp(whole.data(), FRAME_SYNC, sizeof FRAME_SYNC) != 0 || whole[15] != (mode == DataMode::mode2 ? 2 : 1)))
        std::abort();
    if (as_2336) {
        std::vector<uint8_t> cut(frame.begin() + 16, frame.end());
        (void)frame_is_readable(cut.data(), static_cast<uint32_t>(cut.size()), DataMode::mode2);
    }
    return 0;
}
