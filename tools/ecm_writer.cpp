/*
 * Turns a disc image into an ECM stream by splitting it greedily into runs of one type. At each
 * position a frame is rebuilt from its kept bytes and compared with the image, so a frame is
 * shortened only when rebuilding gives back the identical bytes. Each run becomes a record of type
 * and count followed by its payload; an end mark and a checksum of the whole image close the
 * stream.
 */
#include "ecm_writer.h"

#include <cstring>

#include "disc/track/cd_ecc.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t MODE2_BYTES = 2336;

// The frame of `type` rebuilt from the bytes that ECM keeps of `at`, as the
// bytes it gives back: 2352 for MODE1, 2336 for MODE2.
Bytes rebuilt(const uint8_t* at, unsigned type) {
    uint8_t frame[CD_FRAME_BYTES] = {};
    std::memset(frame + 1, 0xFF, 10);
    if (type == 1) {
        frame[15] = 1;
        std::memcpy(frame + 12, at + 12, 3);
        std::memcpy(frame + 16, at + 16, 2048);
        const uint32_t edc = cd_edc(frame, 2064);
        for (int i = 0; i < 4; ++i) frame[2064 + i] = static_cast<uint8_t>(edc >> (8 * i));
        cd_write_parity(frame);
        return Bytes(frame, frame + CD_FRAME_BYTES);
    }
    frame[15] = 2;
    // For MODE2, `at` points past the sync and header, at the doubled subheader: the second copy
    // fills both places.
    std::memcpy(frame + 16, at + 4, 4);
    std::memcpy(frame + 20, at + 4, type == 2 ? 4 + 2048 : 4 + 2324);
    const size_t edc_at = type == 2 ? 2072 : 2348;
    // The EDC starts at the subheader: 2056 bytes for type 2, 2332 for type 3.
    const uint32_t edc = cd_edc(frame + 16, edc_at - 16);
    for (int i = 0; i < 4; ++i) frame[edc_at + i] = static_cast<uint8_t>(edc >> (8 * i));
    if (type == 2) cd_write_parity(frame);
    return Bytes(frame + 16, frame + CD_FRAME_BYTES);
}

// The type of frame that lies at `at` (with `left` bytes from there): 1, 2 or
// 3 when ECM keeps it rebuilt, 0 for a raw byte.
unsigned frame_type(const uint8_t* at, size_t left) {
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    if (left >= CD_FRAME_BYTES && std::memcmp(at, sync, 12) == 0 && at[15] == 1) {
        const Bytes frame = rebuilt(at, 1);
        if (std::memcmp(frame.data(), at, CD_FRAME_BYTES) == 0) return 1;
    }
    // A cheap test that spares most offsets two rebuilds; `rebuilt` writes both copies alike, so
    // unequal ones could never match.
    if (left >= MODE2_BYTES && std::memcmp(at, at + 4, 4) == 0) {
        for (unsigned type : {2u, 3u}) {
            const Bytes frame = rebuilt(at, type);
            if (std::memcmp(frame.data(), at, MODE2_BYTES) == 0) return type;
        }
    }
    return 0;
}

// The bytes of a frame of `type` that ECM keeps.
void put_kept(Bytes& out, const uint8_t* at, unsigned type) {
    if (type == 1) {
        out.insert(out.end(), at + 12, at + 15);
        out.insert(out.end(), at + 16, at + 16 + 2048);
    } else {
        out.insert(out.end(), at + 4, at + 4 + (type == 2 ? 4 + 2048 : 4 + 2324));
    }
}

// The first byte holds the type in bits 0-1 and five bits of count - 1; later bytes hold seven
// each, lowest first, and bit 7 says another follows. Type 0, count 100: 99 gives 0x8C 0x03.
// `count` must be at least 1.
void put_record(Bytes& out, unsigned type, uint64_t count) {
    uint64_t n = count - 1;
    out.push_back(static_cast<uint8_t>(((n & 0x1F) << 2) | type));
    n >>= 5;
    while (n != 0) {
        out.back() |= 0x80;
        out.push_back(static_cast<uint8_t>(n & 0x7F));
        n >>= 7;
    }
}

size_t bytes_of(unsigned type) { return type == 0 ? 1 : type == 1 ? CD_FRAME_BYTES : MODE2_BYTES; }

}  // namespace

std::vector<uint8_t> ecm_encode(const std::vector<uint8_t>& image) {
    Bytes out = {'E', 'C', 'M', 0};
    size_t at = 0;
    while (at < image.size()) {
        const unsigned type = frame_type(image.data() + at, image.size() - at);
        size_t end = at + bytes_of(type);
        uint64_t count = 1;
        // Held back because the record with the final count precedes the payload.
        Bytes kept;
        if (type != 0) put_kept(kept, image.data() + at, type);
        while (end < image.size() && frame_type(image.data() + end, image.size() - end) == type) {
            if (type != 0) put_kept(kept, image.data() + end, type);
            end += bytes_of(type);
            ++count;
        }
        put_record(out, type, count);
        if (type == 0) out.insert(out.end(), image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(end));
        out.insert(out.end(), kept.begin(), kept.end());
        at = end;
    }
    // The sum needs 64 bits: in 32 it would wrap to 0.
    put_record(out, 0, uint64_t{0xFFFFFFFF} + 1);  // the end mark: a count field of all ones
    const uint32_t edc = cd_edc(image.data(), image.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(edc >> (8 * i)));
    return out;
}
