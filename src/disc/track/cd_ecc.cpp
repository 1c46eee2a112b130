#include "disc/track/cd_ecc.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t HEADER_AT = 12;
constexpr uint32_t MODE_AT = 15;
constexpr uint32_t SUBMODE_AT = 18;
constexpr uint8_t SUBMODE_FORM2 = 0x20;
constexpr uint32_t MODE1_EDC_AT = 2064;
constexpr uint32_t FORM1_EDC_AT = 2072;
constexpr uint32_t FORM2_EDC_AT = 2348;
constexpr uint32_t MODE2_EDC_FROM = 16;
constexpr uint32_t P_PARITY_AT = 2076;
constexpr uint32_t Q_PARITY_AT = 2248;

// Multiplication by x in GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1,
// and the division that turns the running sums into the second parity byte.
struct GaloisTables {
    std::array<uint8_t, 256> times_x{};
    std::array<uint8_t, 256> divide{};
    constexpr GaloisTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            const auto doubled = static_cast<uint8_t>((i << 1) ^ ((i & 0x80) != 0 ? 0x11D : 0));
            times_x[i] = doubled;
            divide[i ^ doubled] = static_cast<uint8_t>(i);
        }
    }
};
constexpr GaloisTables GF;

// One family of parity vectors: `vectors` byte pairs, each over `length` bytes of
// the 2340 from the header on, stepping `step` bytes (wrapping round).
void write_parity(uint8_t* frame, uint32_t vectors, uint32_t length, uint32_t column_step, uint32_t step,
                  uint32_t parity_at) {
    const uint8_t* const data = frame + HEADER_AT;
    const uint32_t size = vectors * length;
    for (uint32_t vector = 0; vector < vectors; ++vector) {
        uint32_t index = (vector >> 1) * column_step + (vector & 1);
        uint8_t weighted = 0, sum = 0;
        for (uint32_t i = 0; i < length; ++i) {
            const uint8_t byte = data[index];
            index += step;
            if (index >= size) index -= size;
            weighted ^= byte;
            sum ^= byte;
            weighted = GF.times_x[weighted];
        }
        weighted = GF.divide[GF.times_x[weighted] ^ sum];
        frame[parity_at + vector] = weighted;
        frame[parity_at + vector + vectors] = weighted ^ sum;
    }
}

constexpr std::array<uint32_t, 256> make_edc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t edc = i;
        for (int bit = 0; bit < 8; ++bit) edc = (edc >> 1) ^ ((edc & 1) != 0 ? 0xD8018001u : 0);
        table[i] = edc;
    }
    return table;
}
constexpr std::array<uint32_t, 256> EDC_TABLE = make_edc_table();

// The EDC of bytes `from` to `to` - 1, stored least significant byte first at `to`.
void write_edc(uint8_t* frame, uint32_t from, uint32_t to) {
    uint32_t edc = 0;
    for (uint32_t i = from; i < to; ++i) edc = (edc >> 8) ^ EDC_TABLE[(edc ^ frame[i]) & 0xFF];
    for (uint32_t i = 0; i < 4; ++i) frame[to + i] = static_cast<uint8_t>(edc >> (8 * i));
}

}  // namespace

void cd_write_parity(uint8_t* frame) {
    uint8_t header[4];
    std::memcpy(header, frame + HEADER_AT, sizeof header);
    if (frame[MODE_AT] == 2) std::memset(frame + HEADER_AT, 0, sizeof header);
    write_parity(frame, 86, 24, 2, 86, P_PARITY_AT);
    write_parity(frame, 52, 43, 86, 88, Q_PARITY_AT);
    std::memcpy(frame + HEADER_AT, header, sizeof header);
}

void cd_write_edc_ecc(uint8_t* frame) {
    if (frame[MODE_AT] != 2) {
        write_edc(frame, 0, MODE1_EDC_AT);
        std::memset(frame + MODE1_EDC_AT + 4, 0, 8);
    } else if ((frame[SUBMODE_AT] & SUBMODE_FORM2) != 0) {
        write_edc(frame, MODE2_EDC_FROM, FORM2_EDC_AT);
        return;
    } else {
        write_edc(frame, MODE2_EDC_FROM, FORM1_EDC_AT);
    }
    cd_write_parity(frame);
}
