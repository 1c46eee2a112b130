#include "disc/chd/chd_map.h"

#include <array>

#include "disc/chd/chd_format.h"

namespace {

constexpr uint32_t MAP_HEADER_BYTES = 16;

// Bits taken most significant first; bits past the end read as zero, and
// overrun() tells whether any of them were taken.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
    uint32_t peek(int count) const {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            const uint64_t at = position_ + static_cast<uint64_t>(i);
            const uint32_t bit = at / 8 < data_.size() ? (data_[at / 8] >> (7 - at % 8)) & 1 : 0;
            value = value << 1 | bit;
        }
        return value;
    }
    void skip(int count) { position_ += static_cast<uint64_t>(count); }
    uint32_t read(int count) {
        const uint32_t value = peek(count);
        skip(count);
        return value;
    }
    bool overrun() const { return position_ > data_.size() * 8; }

private:
    std::span<const uint8_t> data_;
    uint64_t position_ = 0;
};

// The canonical Huffman code of the map's 16 compression types, codes of at
// most 8 bits, its code lengths sent as 4-bit values with a run escape.
class TypeDecoder {
public:
    bool import_lengths(BitReader& bits) {
        std::array<uint8_t, 16> lengths{};
        for (uint32_t symbol = 0; symbol < 16;) {
            uint32_t value = bits.read(4);
            if (value != 1) {
                lengths[symbol++] = static_cast<uint8_t>(value);
                continue;
            }
            value = bits.read(4);  // 1 then 1 is a length of 1; 1, L, n is n + 3 times L
            const uint32_t repeats = value == 1 ? 1 : bits.read(4) + 3;
            if (symbol + repeats > 16) return false;
            for (uint32_t i = 0; i < repeats; ++i) lengths[symbol++] = static_cast<uint8_t>(value);
        }
        return build(lengths) && !bits.overrun();
    }

    // A symbol, or -1 for bits that are no code.
    int decode(BitReader& bits) const {
        const uint32_t next = bits.peek(MAX_BITS);
        if (lookup_length_[next] == 0) return -1;
        bits.skip(lookup_length_[next]);
        return lookup_symbol_[next];
    }

private:
    static constexpr int MAX_BITS = 8;

    // Codes are handed out from the longest length down, each length's codes
    // in symbol order; they must fit their lengths and pair up below length 1.
    bool build(const std::array<uint8_t, 16>& lengths) {
        std::array<uint32_t, MAX_BITS + 1> count{}, next_code{};
        for (uint8_t length : lengths) {
            if (length > MAX_BITS) return false;
            ++count[length];
        }
        uint32_t start = 0;
        for (int length = MAX_BITS; length >= 1; --length) {
            const uint32_t end = start + count[length];
            if (end > (1u << length) || (length > 1 && end % 2 != 0)) return false;
            next_code[length] = start;
            start = end / 2;
        }
        for (uint32_t symbol = 0; symbol < 16; ++symbol) {
            const uint32_t length = lengths[symbol];
            if (length == 0) continue;
            const uint32_t code = next_code[length]++;
            const uint32_t shift = MAX_BITS - length;
            for (uint32_t i = code << shift; i < (code + 1) << shift; ++i) {
                lookup_symbol_[i] = static_cast<uint8_t>(symbol);
                lookup_length_[i] = static_cast<uint8_t>(length);
            }
        }
        return true;
    }

    std::array<uint8_t, 1 << MAX_BITS> lookup_symbol_{};
    std::array<uint8_t, 1 << MAX_BITS> lookup_length_{};  // 0: no code starts with these bits
};

// The compression types as the map codes them: the stored ones, then run
// lengths and short forms of references.
enum MapCode : uint8_t {
    CODE_CODEC0 = 0, CODE_CODEC3 = 3, CODE_NONE = 4, CODE_SELF = 5, CODE_PARENT = 6,
    CODE_RUN_SHORT = 7, CODE_RUN_LONG = 8, CODE_SELF_SAME = 9, CODE_SELF_NEXT = 10,
    CODE_PARENT_SELF = 11, CODE_PARENT_SAME = 12, CODE_PARENT_NEXT = 13,
};

// The compression type of every hunk, runs expanded.
bool decode_types(BitReader& bits, const TypeDecoder& decoder, std::vector<uint8_t>& types) {
    uint8_t last = 0;
    uint32_t repeats = 0;
    for (uint8_t& type : types) {
        if (repeats > 0) {
            type = last;
            --repeats;
            continue;
        }
        const int code = decoder.decode(bits);
        if (code < 0 || bits.overrun()) return false;
        if (code == CODE_RUN_SHORT || code == CODE_RUN_LONG) {
            const int high = decoder.decode(bits);
            const int low = code == CODE_RUN_LONG ? decoder.decode(bits) : 0;
            if (high < 0 || low < 0) return false;
            repeats = code == CODE_RUN_SHORT ? 2 + static_cast<uint32_t>(high)
                                             : 2 + 16 + (static_cast<uint32_t>(high) << 4) + static_cast<uint32_t>(low);
            type = last;
        } else {
            type = last = static_cast<uint8_t>(code);
        }
    }
    return true;
}

// Four bytes a step (slicing by four): TABLES[k][b] is the CRC of byte b
// followed by k zero bytes.
using CrcTables = std::array<std::array<uint16_t, 256>, 4>;
constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        tables[0][i] = static_cast<uint16_t>(crc);
    }
    for (size_t k = 1; k < 4; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            const uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>(previous << 8 ^ tables[0][previous >> 8]);
        }
    return tables;
}
constexpr CrcTables CRC_TABLES = make_crc_tables();

uint16_t crc16_update(uint16_t crc, std::span<const uint8_t> data) {
    const auto& t = CRC_TABLES;
    size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) {
        const uint32_t b0 = (crc >> 8 ^ data[i]) & 0xFF, b1 = (crc ^ data[i + 1]) & 0xFF;
        crc = static_cast<uint16_t>(t[3][b0] ^ t[2][b1] ^ t[1][data[i + 2]] ^ t[0][data[i + 3]]);
    }
    for (; i < data.size(); ++i) crc = static_cast<uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ data[i]) & 0xFF]);
    return crc;
}

}  // namespace

uint16_t chd_crc16(std::span<const uint8_t> data) { return crc16_update(0xFFFF, data); }

bool chd_decode_map(std::span<const uint8_t> map, uint32_t hunk_count, uint32_t hunk_bytes,
                    std::vector<ChdMapEntry>& out) {
    if (map.size() < MAP_HEADER_BYTES) return false;
    const uint64_t map_bytes = chd_big_endian(&map[0], 4);
    uint64_t offset = chd_big_endian(&map[4], 6);
    const auto map_crc = static_cast<uint16_t>(chd_big_endian(&map[10], 2));
    const int length_bits = map[12], self_bits = map[13], parent_bits = map[14];
    if (map_bytes > map.size() - MAP_HEADER_BYTES || length_bits > 24 || self_bits > 32 || parent_bits > 32)
        return false;

    BitReader bits(map.subspan(MAP_HEADER_BYTES, static_cast<size_t>(map_bytes)));
    TypeDecoder decoder;
    std::vector<uint8_t> types(hunk_count);
    if (!decoder.import_lengths(bits) || !decode_types(bits, decoder, types)) return false;

    // Then each hunk's length, CRC16 or reference, while the CRC16 of the map as
    // the format defines it (12 big-endian bytes per hunk) is summed up.
    out.assign(hunk_count, ChdMapEntry{});
    uint16_t crc = 0xFFFF;
    uint64_t last_self = 0, last_parent = 0;
    for (uint32_t hunk = 0; hunk < hunk_count && !bits.overrun(); ++hunk) {
        ChdMapEntry& entry = out[hunk];
        uint8_t type = types[hunk];
        if (type <= CODE_CODEC3 || type == CODE_NONE) {
            entry.type = static_cast<ChdHunkType>(type);
            entry.length = type == CODE_NONE ? hunk_bytes : bits.read(length_bits);
            entry.crc16 = static_cast<uint16_t>(bits.read(16));
            entry.has_crc = true;
            entry.offset = offset;
            offset += entry.length;
        } else if (type == CODE_SELF || type == CODE_SELF_SAME || type == CODE_SELF_NEXT) {
            if (type == CODE_SELF) last_self = bits.read(self_bits);
            if (type == CODE_SELF_NEXT) ++last_self;
            type = CODE_SELF;
            entry.type = ChdHunkType::self_reference;
            entry.offset = last_self;
        } else if (type == CODE_PARENT || type == CODE_PARENT_SELF || type == CODE_PARENT_SAME ||
                   type == CODE_PARENT_NEXT) {
            // In units of the parent's data: the one given, the one where this
            // hunk starts in the child, the last one again, or the one a hunk
            // after it.
            if (type == CODE_PARENT) last_parent = bits.read(parent_bits);
            if (type == CODE_PARENT_SELF) last_parent = uint64_t(hunk) * hunk_bytes / CHD_FRAME_BYTES;
            if (type == CODE_PARENT_NEXT) last_parent += hunk_bytes / CHD_FRAME_BYTES;
            type = CODE_PARENT;
            entry.type = ChdHunkType::parent;
            entry.offset = last_parent;
        } else {
            return false;  // no type at all
        }
        uint8_t record[12] = {type};
        chd_put_big_endian(record + 1, entry.length, 3);
        chd_put_big_endian(record + 4, entry.offset, 6);
        chd_put_big_endian(record + 10, entry.crc16, 2);
        crc = crc16_update(crc, record);
    }
    if (bits.overrun() || crc != map_crc) return false;

    // chdman refers only to earlier hunks; anything else could be a loop.
    for (uint32_t hunk = 0; hunk < hunk_count; ++hunk) {
        ChdMapEntry& entry = out[hunk];
        if (entry.type != ChdHunkType::self_reference) continue;
        if (entry.offset >= hunk) return false;
        const ChdMapEntry& target = out[entry.offset];
        if (target.type == ChdHunkType::self_reference) entry.offset = target.offset;
    }
    return true;
}
