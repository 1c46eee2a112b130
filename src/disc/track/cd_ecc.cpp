#include "disc/track/cd_ecc.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t HEADER_AT = 12;
constexpr uint32_t MODE_AT = 15;
constexpr uint32_t SUBMODE_AT = 18;
constexpr uint32_t SUBMODE_COPY_AT = 22;
constexpr uint8_t SUBMODE_FORM2 = 0x20;
constexpr uint32_t MODE1_EDC_AT = 2064;
constexpr uint32_t FORM1_EDC_AT = 2072;
constexpr uint32_t FORM2_EDC_AT = 2348;
constexpr uint32_t MODE2_EDC_FROM = 16;
constexpr uint32_t P_PARITY_AT = 2076;
constexpr uint32_t Q_PARITY_AT = 2248;

// Passes of the corrector, P and Q together, before it gives up on a frame
// whose corrections keep undoing each other.
constexpr int MAX_CORRECTION_ROUNDS = 8;

// Multiplication by x in GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1,
// the division that turns the running sums into the second parity byte, and
// the logarithms to base x that place a wrong byte.
struct GaloisTables {
    std::array<uint8_t, 256> times_x{};
    std::array<uint8_t, 256> divide{};
    std::array<uint8_t, 256> log{};
    constexpr GaloisTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            const auto doubled = static_cast<uint8_t>((i << 1) ^ ((i & 0x80) != 0 ? 0x11D : 0));
            times_x[i] = doubled;
            divide[i ^ doubled] = static_cast<uint8_t>(i);
        }
        uint8_t power = 1;
        for (uint32_t exponent = 0; exponent < 255; ++exponent) {
            log[power] = static_cast<uint8_t>(exponent);
            power = times_x[power];
        }
    }
};
constexpr GaloisTables GF;

// One family of parity vectors: `vectors` codewords, each of `length` bytes of
// the 2340 from the header on, stepping `step` bytes (wrapping round within
// the vectors' `vectors * length` bytes), then its two parity bytes, at
// `parity_at + vector` and `parity_at + vectors + vector`.
struct ParityFamily {
    uint32_t vectors, length, column_step, step, parity_at;

    // Where byte `i` of codeword `vector` lies in the frame (its two parity
    // bytes at i = length and length + 1).
    template <typename Visit>
    void for_each_byte(uint32_t vector, Visit visit) const {
        const uint32_t size = vectors * length;
        uint32_t index = (vector >> 1) * column_step + (vector & 1);
        for (uint32_t i = 0; i < length; ++i) {
            visit(HEADER_AT + index);
            index += step;
            if (index >= size) index -= size;
        }
        visit(parity_at + vector);
        visit(parity_at + vectors + vector);
    }
};
// P: 86 columns of 24 bytes, 86 bytes apart. Q: 52 diagonals of 43 bytes
// (two byte planes of 26), over the P bytes too.
constexpr ParityFamily P_FAMILY{86, 24, 2, 86, P_PARITY_AT};
constexpr ParityFamily Q_FAMILY{52, 43, 86, 88, Q_PARITY_AT};

// Multiplication by x in GF(2^8), as arithmetic rather than a table, so that
// the loops below over many codewords at once can run as vector code.
constexpr uint8_t times_x(uint8_t value) {
    return static_cast<uint8_t>((value << 1) ^ ((value & 0x80) != 0 ? 0x1D : 0));
}

// The two parity bytes of every codeword of a family from the running sums
// of its bytes: `weighted` holds the sums c_i x^(n-1-i), `sum` the plain ones.
void put_parity(uint8_t* frame, const ParityFamily& family, const uint8_t* weighted, const uint8_t* sum) {
    for (uint32_t vector = 0; vector < family.vectors; ++vector) {
        const uint8_t first = GF.divide[times_x(weighted[vector]) ^ sum[vector]];
        frame[family.parity_at + vector] = first;
        frame[family.parity_at + vector + family.vectors] = first ^ sum[vector];
    }
}

// P: byte i of column v lies at 86 i + v, so each row of the 24 is the next
// byte of all 86 columns, side by side. The rows are taken 96 bytes wide, a
// whole number of vector registers (the last row's extra bytes still lie in
// the frame); the sums of the 10 columns past the 86 are not used.
void write_p_parity(uint8_t* frame) {
    constexpr uint32_t COLUMNS = 96;
    static_assert(COLUMNS >= P_FAMILY.vectors &&
                  HEADER_AT + (P_FAMILY.length - 1) * P_FAMILY.step + COLUMNS <= RAW_FRAME_BYTES);
    uint8_t weighted[COLUMNS] = {}, sum[COLUMNS] = {};
    for (uint32_t row = 0; row < P_FAMILY.length; ++row) {
        const uint8_t* const bytes = frame + HEADER_AT + row * P_FAMILY.step;
        for (uint32_t column = 0; column < COLUMNS; ++column) {
            weighted[column] = times_x(weighted[column] ^ bytes[column]);
            sum[column] ^= bytes[column];
        }
    }
    put_parity(frame, P_FAMILY, weighted, sum);
}

// Q: byte i of diagonal d (plane p, codeword 2 d + p) lies at
// 86 ((d + i) mod 26) + 2 i + p, so byte i of all 52 codewords is one byte pair
// of each of the 26 rows, taken in one pass.
void write_q_parity(uint8_t* frame) {
    constexpr uint32_t ROWS = Q_FAMILY.vectors / 2, ROW_BYTES = P_FAMILY.vectors;
    uint8_t weighted[Q_FAMILY.vectors] = {}, sum[Q_FAMILY.vectors] = {};
    for (uint32_t i = 0; i < Q_FAMILY.length; ++i) {
        const uint8_t* const column = frame + HEADER_AT + 2 * i;
        uint32_t row = i % ROWS;
        for (uint32_t diagonal = 0; diagonal < ROWS; ++diagonal) {
            for (uint32_t plane = 0; plane < 2; ++plane) {
                const uint8_t byte = column[row * ROW_BYTES + plane];
                weighted[2 * diagonal + plane] = times_x(weighted[2 * diagonal + plane] ^ byte);
                sum[2 * diagonal + plane] ^= byte;
            }
            if (++row == ROWS) row = 0;
        }
    }
    put_parity(frame, Q_FAMILY, weighted, sum);
}

// One pass over a family: each codeword whose syndromes place one wrong byte
// inside it has that byte corrected. A codeword c_0 ... c_(n-1) is whole when
// the sum of its bytes and the sum of c_i x^(n-1-i) are both zero; one error e
// at byte j gives the sums e and e x^(n-1-j). Returns how many it corrected.
uint32_t correct_family(uint8_t* frame, const ParityFamily& family) {
    const uint32_t n = family.length + 2;
    uint32_t corrected = 0;
    for (uint32_t vector = 0; vector < family.vectors; ++vector) {
        uint8_t sum = 0, weighted = 0;
        family.for_each_byte(vector, [&](uint32_t at) {
            sum ^= frame[at];
            weighted = GF.times_x[weighted] ^ frame[at];
        });
        if (sum == 0 || weighted == 0) continue;  // whole, or more than one byte wrong
        const uint32_t distance = (GF.log[weighted] + 255u - GF.log[sum]) % 255u;  // n - 1 - j
        if (distance >= n) continue;  // no byte of the codeword lies there: more than one wrong
        const uint32_t wrong = n - 1 - distance;
        uint32_t i = 0;
        family.for_each_byte(vector, [&](uint32_t at) {
            if (i++ == wrong) frame[at] ^= sum;
        });
        ++corrected;
    }
    return corrected;
}

// The EDC tables for sixteen bytes a step: TABLES[k][b] is the CRC of byte b
// followed by k zero bytes.
using EdcTables = std::array<std::array<uint32_t, 256>, 16>;
constexpr EdcTables make_edc_tables() {
    EdcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t edc = i;
        for (int bit = 0; bit < 8; ++bit) edc = (edc >> 1) ^ ((edc & 1) != 0 ? 0xD8018001u : 0);
        tables[0][i] = edc;
    }
    for (size_t k = 1; k < tables.size(); ++k)
        for (uint32_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}
constexpr EdcTables EDC_TABLES = make_edc_tables();

uint32_t little_endian_32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// The EDC of bytes `from` to `to` - 1, stored least significant byte first at `to`.
void write_edc(uint8_t* frame, uint32_t from, uint32_t to) {
    const uint32_t edc = cd_edc(frame + from, to - from);
    for (uint32_t i = 0; i < 4; ++i) frame[to + i] = static_cast<uint8_t>(edc >> (8 * i));
}

bool edc_matches(const uint8_t* frame, uint32_t from, uint32_t to) {
    return cd_edc(frame + from, to - from) == little_endian_32(frame + to);
}

// Whether everything after a form 1 frame's data is zero: its EDC field, the
// 8 bytes that MODE1 keeps zero after it, and the P and Q parity.
bool lacks_edc_and_parity(const uint8_t* frame, DataMode mode) {
    const uint32_t from = mode == DataMode::mode1 ? MODE1_EDC_AT : FORM1_EDC_AT;
    for (uint32_t i = from; i < CD_FRAME_BYTES; ++i)
        if (frame[i] != 0) return false;
    return true;
}

bool says_form2(const uint8_t* frame) {
    return ((frame[SUBMODE_AT] | frame[SUBMODE_COPY_AT]) & SUBMODE_FORM2) != 0;
}

// P and Q passes in turn over a frame whose header already counts as it
// should for the parity.
bool correct_by_passes(uint8_t* frame, DataMode mode) {
    const ParityFamily* const families[2] = {&P_FAMILY, &Q_FAMILY};
    for (int pass = 0; pass < 2 * MAX_CORRECTION_ROUNDS; ++pass) {
        const bool changed = correct_family(frame, *families[pass % 2]) != 0;
        // A pass that corrects nothing after the first leaves the frame as the
        // pass before left it, which the other family would find unchanged too.
        if (!changed && pass > 0) return false;
        if (changed && cd_form1_edc_matches(frame, mode)) return true;
    }
    return false;
}

}  // namespace

uint32_t cd_edc(const uint8_t* bytes, size_t size, uint32_t before) {
    // Each step folds the CRC so far into the next 16 bytes and looks every
    // byte up in the table of the distance from it to the step's end.
    const auto fold = [](uint32_t word, size_t last) {
        const auto& t = EDC_TABLES;
        return t[last][word & 0xFF] ^ t[last - 1][(word >> 8) & 0xFF] ^ t[last - 2][(word >> 16) & 0xFF] ^
               t[last - 3][word >> 24];
    };
    uint32_t edc = before;
    for (; size >= 16; size -= 16, bytes += 16)
        edc = fold(edc ^ little_endian_32(bytes), 15) ^ fold(little_endian_32(bytes + 4), 11) ^
              fold(little_endian_32(bytes + 8), 7) ^ fold(little_endian_32(bytes + 12), 3);
    for (; size > 0; --size, ++bytes) edc = (edc >> 8) ^ EDC_TABLES[0][(edc ^ *bytes) & 0xFF];
    return edc;
}

void cd_write_parity(uint8_t* frame) {
    uint8_t header[4];
    std::memcpy(header, frame + HEADER_AT, sizeof header);
    if (frame[MODE_AT] == 2) std::memset(frame + HEADER_AT, 0, sizeof header);
    write_p_parity(frame);
    write_q_parity(frame);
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

bool cd_form1_edc_matches(const uint8_t* frame, DataMode mode) {
    return mode == DataMode::mode1 ? edc_matches(frame, 0, MODE1_EDC_AT) : edc_matches(frame, MODE2_EDC_FROM, FORM1_EDC_AT);
}

bool cd_correct_frame(uint8_t* frame, DataMode mode) {
    if (mode == DataMode::mode1) {
        std::memcpy(frame, FRAME_SYNC, sizeof FRAME_SYNC);
        return cd_form1_edc_matches(frame, mode) || correct_by_passes(frame, mode);
    }
    uint8_t header[4];
    std::memcpy(header, frame + HEADER_AT, sizeof header);
    std::memset(frame + HEADER_AT, 0, sizeof header);
    const bool corrected = correct_by_passes(frame, mode);
    std::memcpy(frame + HEADER_AT, header, sizeof header);
    return corrected;
}

FrameCheck cd_check_frame(uint8_t* frame, DataMode mode) {
    if (cd_form1_edc_matches(frame, mode)) return FrameCheck::intact;
    if (mode == DataMode::mode2 && says_form2(frame)) {
        if (little_endian_32(frame + FORM2_EDC_AT) == 0) return FrameCheck::unchecked;
        if (edc_matches(frame, MODE2_EDC_FROM, FORM2_EDC_AT)) return FrameCheck::intact;
    }
    if (lacks_edc_and_parity(frame, mode)) return FrameCheck::no_edc;
    // Corrected as the form 1 frame it must be, where a damaged submode may
    // have made it look like form 2: a real form 2 frame has no parity to
    // meet, and stays damaged.
    return cd_correct_frame(frame, mode) ? FrameCheck::corrected : FrameCheck::damaged;
}
