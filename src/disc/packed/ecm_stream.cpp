#include "disc/packed/ecm_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc/track/cd_ecc.h"

namespace {

constexpr size_t READ_AHEAD = 64 * 1024;
constexpr size_t RAW_PIECE = 64 * 1024;  // raw bytes given back at most at once

// The record types (3 is a MODE2 form 2 frame).
constexpr unsigned RAW = 0, MODE1 = 1, FORM1 = 2;

// The bytes of a frame that each type keeps, and where they lie in the frame.
constexpr size_t MODE1_KEPT_AT = 12, MODE1_KEPT = 3;  // the address; the user bytes follow at 16
constexpr size_t MODE1_USER_AT = 16, KEPT_USER_BYTES = 2048;
constexpr size_t MODE2_KEPT_AT = 20;  // the subheader's second copy, then the user bytes
constexpr size_t FORM1_KEPT = 4 + 2048, FORM2_KEPT = 4 + 2324;
constexpr size_t MODE2_BYTES = 2336;  // a MODE2 frame after its sync and header

// The count field of the end mark: all ones.
constexpr uint64_t END_MARK = 0xFFFFFFFF;

std::string hex_32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace

EcmDecoder::EcmDecoder(EcmInput input) : input_(std::move(input)), in_(READ_AHEAD), out_(RAW_PIECE) {}

bool EcmDecoder::fill(uint8_t* dest, size_t size) {
    while (size > 0) {
        if (in_at_ == in_end_) {
            if (input_ended_) return false;
            const std::optional<size_t> got = input_(in_.data(), in_.size());
            if (!got) {
                fault_ = EcmFault::unreadable;
                return false;
            }
            in_at_ = 0;
            in_end_ = *got;
            if (*got == 0) {
                input_ended_ = true;
                return false;
            }
        }
        const size_t taken = std::min(size, in_end_ - in_at_);
        std::memcpy(dest, in_.data() + in_at_, taken);
        in_at_ += taken;
        dest += taken;
        size -= taken;
    }
    return true;
}

std::optional<uint8_t> EcmDecoder::byte() {
    uint8_t value = 0;
    if (!fill(&value, 1)) return std::nullopt;
    return value;
}

std::optional<std::span<const uint8_t>> EcmDecoder::fail(EcmFault fault, std::string detail) {
    if (fault_ == EcmFault::none) {
        fault_ = fault;
        detail_ = std::move(detail);
    }
    return std::nullopt;
}

// Reads the next record's type and count: the type in the first byte's low 2
// bits, the count less one in its next 5 bits and 7 bits of each byte that
// follows while the high bit is set. False at the end mark or on a failure.
bool EcmDecoder::start_record() {
    std::optional<uint8_t> c = byte();
    if (!c) return false;
    type_ = *c & 3u;
    uint64_t count = (*c >> 2) & 0x1Fu;
    int bits = 5;
    while (*c & 0x80) {
        c = byte();
        if (!c) return false;
        if (bits > 31) {
            fault_ = EcmFault::bad_record;
            return false;
        }
        count |= uint64_t{*c & 0x7Fu} << bits;
        bits += 7;
    }
    if (count == END_MARK) {
        ended_ = true;
        return false;
    }
    if (count >= 0x7FFFFFFF) {
        fault_ = EcmFault::bad_record;
        return false;
    }
    left_ = count + 1;
    return true;
}

std::optional<std::span<const uint8_t>> EcmDecoder::finish() {
    uint8_t stored[4];
    if (!fill(stored, 4)) return fail(fault_ == EcmFault::unreadable ? EcmFault::unreadable : EcmFault::ends_early);
    const uint32_t edc = uint32_t{stored[0]} | uint32_t{stored[1]} << 8 | uint32_t{stored[2]} << 16 |
                         uint32_t{stored[3]} << 24;
    if (edc != edc_)
        return fail(EcmFault::bad_edc,
                    "the EDC of what it unpacks to is " + hex_32(edc_) + " where the file says " + hex_32(edc));
    uint8_t after = 0;
    if (fill(&after, 1)) return fail(EcmFault::trailing);
    if (fault_ == EcmFault::unreadable) return std::nullopt;
    return std::span<const uint8_t>();
}

// One frame of the record, rebuilt: its sync, header and the bytes kept,
// then its EDC and (but for form 2) its P and Q parity.
std::span<const uint8_t> EcmDecoder::frame() {
    uint8_t* frame = out_.data();
    std::memset(frame, 0, CD_FRAME_BYTES);
    std::memset(frame + 1, 0xFF, 10);
    if (type_ == MODE1) {
        frame[15] = 1;
        if (!fill(frame + MODE1_KEPT_AT, MODE1_KEPT) || !fill(frame + MODE1_USER_AT, KEPT_USER_BYTES)) return {};
        const uint32_t edc = cd_edc(frame, 2064);
        for (int i = 0; i < 4; ++i) frame[2064 + i] = static_cast<uint8_t>(edc >> (8 * i));
        cd_write_parity(frame);
        return std::span<const uint8_t>(frame, CD_FRAME_BYTES);
    }
    frame[15] = 2;
    const size_t kept = type_ == FORM1 ? FORM1_KEPT : FORM2_KEPT;
    if (!fill(frame + MODE2_KEPT_AT, kept)) return {};
    std::memcpy(frame + 16, frame + 20, 4);  // the subheader's first copy
    const size_t edc_at = type_ == FORM1 ? 2072 : 2348;
    const uint32_t edc = cd_edc(frame + 16, edc_at - 16);
    for (int i = 0; i < 4; ++i) frame[edc_at + i] = static_cast<uint8_t>(edc >> (8 * i));
    if (type_ == FORM1) cd_write_parity(frame);  // over the header counted as zero
    return std::span<const uint8_t>(frame + 16, MODE2_BYTES);
}

std::optional<std::span<const uint8_t>> EcmDecoder::next() {
    if (fault_ != EcmFault::none) return std::nullopt;
    if (!started_) {
        uint8_t magic[4];
        if (!fill(magic, 4) || std::memcmp(magic, ECM_MAGIC, 4) != 0)
            return fail(fault_ == EcmFault::unreadable ? EcmFault::unreadable : EcmFault::not_ecm);
        started_ = true;
    }
    if (ended_) return std::span<const uint8_t>();
    if (left_ == 0 && !start_record()) {
        if (fault_ != EcmFault::none) return std::nullopt;
        if (!ended_) return fail(EcmFault::ends_early);
        return finish();
    }
    std::span<const uint8_t> piece;
    if (type_ == RAW) {
        const auto count = static_cast<size_t>(std::min<uint64_t>(left_, RAW_PIECE));
        if (!fill(out_.data(), count)) return fail(EcmFault::ends_early);
        piece = std::span<const uint8_t>(out_.data(), count);
        left_ -= count;
    } else {
        piece = frame();
        if (piece.empty()) return fail(EcmFault::ends_early);
        --left_;
    }
    edc_ = cd_edc(piece.data(), piece.size(), edc_);
    return piece;
}

std::string ecm_fault_text(EcmFault fault, const std::string& detail) {
    switch (fault) {
        case EcmFault::none: return "";
        case EcmFault::not_ecm: return "it does not begin with \"ECM\\0\", which is no ECM file";
        case EcmFault::ends_early: return "it ends before its end mark and EDC (cut short: copy it again)";
        case EcmFault::bad_record: return "a record of the ECM file gives a count that no ECM file holds";
        case EcmFault::bad_edc: return detail;
        case EcmFault::trailing: return "bytes that are no ECM record follow its end";
        case EcmFault::unreadable: return "the ECM file could not be read";
    }
    return "";
}
