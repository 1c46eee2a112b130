/*
 * Edits a CHD file held in memory, one hunk at a time, without compressing anything. layout_of
 * reads the header fields and decodes the map; the two chd_with_ functions change one entry in a
 * copy of that map, and rewrite lays out a new file from it, copying the stored bytes of the other
 * hunks. chd_hunk_data gives a hunk's plain bytes, which a caller can change, bring back to a
 * wanted CRC with restore_crc16 and store again. Apart from the map offset, the header is carried
 * over, so the SHA-1 that chd_own_sha1 reads is still the one of the source file.
 */
#include "chd_edit.h"

#include <stdexcept>
#include <string>

#include "disc/chd/chd_codecs.h"
#include "disc/chd/chd_format.h"
#include "disc/chd/chd_map.h"

namespace {

constexpr size_t MAP_OFFSET_FIELD = 40, HUNK_BYTES_FIELD = 56, LOGICAL_BYTES_FIELD = 32;
constexpr size_t MAP_HEADER_BYTES = 16;
// These widths are used for the bit fields and also written into the map header, where a reader
// finds them. 24 bits limit a stored length or a referenced hunk number to 16777215.
constexpr int LENGTH_BITS = 24, SELF_BITS = 24;

struct ChdLayout {
    uint32_t hunk_bytes, hunk_count;
    uint64_t map_offset, first_hunk_offset;
    std::vector<ChdMapEntry> map;
};

ChdLayout layout_of(const std::vector<uint8_t>& chd) {
    ChdLayout layout{};
    layout.hunk_bytes = static_cast<uint32_t>(chd_big_endian(&chd.at(HUNK_BYTES_FIELD), 4));
    // Rounds up, so a partly filled last hunk counts: 40000 bytes in hunks of 19584 give 3.
    layout.hunk_count = static_cast<uint32_t>((chd_big_endian(&chd.at(LOGICAL_BYTES_FIELD), 8) + layout.hunk_bytes - 1) /
                                              layout.hunk_bytes);
    layout.map_offset = chd_big_endian(&chd.at(MAP_OFFSET_FIELD), 8);
    // rewrite puts this field back at the same place in its own map header.
    layout.first_hunk_offset = chd_big_endian(&chd.at(layout.map_offset + 4), 6);
    if (!chd_decode_map(std::span(chd).subspan(layout.map_offset), layout.hunk_count, layout.hunk_bytes, layout.map))
        throw std::runtime_error("the CHD's map does not decode");
    return layout;
}


// The file again: its header and metadata as they were, then the hunks in
// order (`stored` for hunk `changed` when it is stored as it is), then a map
// that codes every type in 4 bits and no runs.
std::vector<uint8_t> rewrite(const std::vector<uint8_t>& chd, const ChdLayout& layout,
                             const std::vector<ChdMapEntry>& map, uint32_t changed,
                             const std::vector<uint8_t>& stored) {
    std::vector<uint8_t> file(chd.begin(), chd.begin() + static_cast<long>(layout.first_hunk_offset));
    BitWriter bits;
    // Sixteen codes of 4 bits fill the code space exactly, so each symbol's code is its own value
    // and the types can go out as plain 4-bit numbers.
    for (int symbol = 0; symbol < 16; ++symbol) bits.put(4, 4);
    // The types of all hunks come before the first length or CRC in the bit stream, hence a loop
    // of their own.
    for (const ChdMapEntry& entry : map) bits.put(static_cast<uint8_t>(entry.type), 4);
    uint16_t crc = 0xFFFF;
    std::vector<uint8_t> records;
    for (uint32_t hunk = 0; hunk < layout.hunk_count; ++hunk) {
        const ChdMapEntry& entry = map[hunk];
        // The record is the decoded form of a map entry. It is not stored in the file; only the
        // CRC over all records is.
        uint8_t record[12] = {static_cast<uint8_t>(entry.type)};
        if (entry.type == ChdHunkType::self_reference) {
            // For a reference, the offset is a hunk number; it has no stored bytes, length or CRC.
            bits.put(entry.offset, SELF_BITS);
            chd_put_big_endian(record + 4, entry.offset, 6);
        } else {
            // The new offset goes into the record but not into the bit stream. A reader adds up
            // the lengths from the first hunk's offset, so the hunks must follow one another in
            // order and without gaps.
            const uint64_t offset = file.size();
            if (hunk == changed && entry.type == ChdHunkType::uncompressed) {
                file.insert(file.end(), stored.begin(), stored.end());
            } else {
                const auto at = chd.begin() + static_cast<long>(entry.offset);
                file.insert(file.end(), at, at + entry.length);
            }
            // An uncompressed hunk is always hunk_bytes long, so its length is left out.
            if (entry.type != ChdHunkType::uncompressed) bits.put(entry.length, LENGTH_BITS);
            bits.put(entry.crc16, 16);
            chd_put_big_endian(record + 1, entry.length, 3);
            chd_put_big_endian(record + 4, offset, 6);
            chd_put_big_endian(record + 10, entry.crc16, 2);
        }
        records.insert(records.end(), record, record + sizeof record);
    }
    crc = chd_crc16(records);
    uint8_t header[MAP_HEADER_BYTES] = {};
    chd_put_big_endian(header, bits.bytes.size(), 4);
    chd_put_big_endian(header + 4, layout.first_hunk_offset, 6);
    chd_put_big_endian(header + 10, crc, 2);
    header[12] = LENGTH_BITS;
    header[13] = SELF_BITS;
    header[14] = 0;
    // Must come before the map is appended: the size at this moment is the place where the map
    // header will start.
    chd_put_big_endian(&file[MAP_OFFSET_FIELD], file.size(), 8);
    file.insert(file.end(), header, header + sizeof header);
    file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
    return file;
}

}  // namespace

std::vector<uint8_t> chd_hunk_data(const std::vector<uint8_t>& chd, uint32_t hunk) {
    const ChdLayout layout = layout_of(chd);
    ChdCodec codecs[4];
    for (int slot = 0; slot < 4; ++slot) {
        // The header names up to four codecs by four-letter tags from byte 16 on; a tag not listed
        // here becomes `none`.
        const std::string name(reinterpret_cast<const char*>(&chd.at(16 + 4 * slot)), 4);
        codecs[slot] = name == "cdlz" ? ChdCodec::cd_lzma
                     : name == "cdzl" ? ChdCodec::cd_deflate
                     : name == "cdfl" ? ChdCodec::cd_flac
                                      : ChdCodec::none;
    }
    uint32_t data_hunk = hunk;
    // One step is followed, so the hunk referred to must hold data itself.
    if (layout.map.at(hunk).type == ChdHunkType::self_reference) data_hunk = static_cast<uint32_t>(layout.map[hunk].offset);
    const ChdMapEntry& entry = layout.map.at(data_hunk);
    std::vector<uint8_t> data(layout.hunk_bytes), scratch;
    const std::span<const uint8_t> stored(chd.data() + entry.offset, entry.length);
    // For a compressed hunk, the type is the number of its codec slot.
    if (entry.type == ChdHunkType::uncompressed) {
        data.assign(stored.begin(), stored.end());
    } else if (chd_decode_cd_hunk(codecs[static_cast<int>(entry.type)], stored, data, scratch) != ChdDecoded::whole) {
        throw std::runtime_error("hunk " + std::to_string(hunk) + " does not decompress");
    }
    // The CRC covers the decompressed bytes, not the stored ones.
    if (chd_crc16(data) != entry.crc16) throw std::runtime_error("hunk " + std::to_string(hunk) + " fails its CRC");
    return data;
}

std::vector<uint8_t> chd_with_stored_hunk(const std::vector<uint8_t>& chd, uint32_t hunk,
                                          const std::vector<uint8_t>& data, uint16_t crc) {
    const ChdLayout layout = layout_of(chd);
    // The map does not record the length of an uncompressed hunk, so another size would shift the
    // hunks after it.
    if (data.size() != layout.hunk_bytes) throw std::runtime_error("a hunk of another size");
    std::vector<ChdMapEntry> map = layout.map;
    // The offset 0 is a placeholder, since rewrite places the hunk. The CRC goes into the map as
    // given and is not compared with `data`.
    map.at(hunk) = ChdMapEntry{0, layout.hunk_bytes, crc, ChdHunkType::uncompressed, true};
    return rewrite(chd, layout, map, hunk, data);
}

std::vector<uint8_t> chd_with_copied_hunk(const std::vector<uint8_t>& chd, uint32_t hunk, uint32_t source) {
    const ChdLayout layout = layout_of(chd);
    std::vector<ChdMapEntry> map = layout.map;
    // A hunk cannot refer to itself either: hunk 5 may name 0 to 4.
    if (source >= hunk) throw std::runtime_error("a reference to a later hunk");
    map.at(hunk) = ChdMapEntry{source, 0, 0, ChdHunkType::self_reference, false};
    return rewrite(chd, layout, map, hunk, {});
}

// Overwrites the last two bytes so that the whole has the CRC16 `crc`; `data` must hold at least
// two bytes.
void restore_crc16(std::vector<uint8_t>& data, uint16_t crc) {
    // The CRC16 of everything but the last two bytes is fixed; those two,
    // taken one after the other, reach every value once.
    const size_t last = data.size() - 2;
    const uint16_t before = chd_crc16(std::span(data.data(), last));
    for (uint32_t pair = 0; pair < 0x10000; ++pair) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair)};
        uint16_t value = before;
        // Carries the CRC on from `before` over two bytes, high bit first, so that a try costs 16
        // steps instead of a pass over all the data. Pair 0x1234 stands for the bytes 0x12 and
        // 0x34.
        for (uint8_t byte : bytes) {
            value ^= static_cast<uint16_t>(byte << 8);
            for (int bit = 0; bit < 8; ++bit) value = static_cast<uint16_t>(value & 0x8000 ? value << 1 ^ 0x1021 : value << 1);
        }
        if (value == crc) {
            data[last] = bytes[0];
            data[last + 1] = bytes[1];
            return;
        }
    }
    throw std::runtime_error("no two bytes give that CRC16");
}

std::string chd_own_sha1(const std::vector<uint8_t>& chd) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string sha1;
    for (uint32_t i = CHD_SHA1_AT; i < CHD_SHA1_AT + CHD_SHA1_BYTES; ++i) {
        // The high half of the byte comes first: 0xA3 becomes "a3". A file too short for the field
        // makes at() throw.
        sha1 += DIGITS[chd.at(i) >> 4];
        sha1 += DIGITS[chd.at(i) & 0xF];
    }
    return sha1;
}
