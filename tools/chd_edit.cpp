/*
 * Takes apart a CHD v5 file held in memory and builds a changed copy of it. An edit runs the same
 * way in each of the three functions that return a new file: layout_of decodes the header fields
 * and the map, the function changes its own copy of the map entries, and rewrite lays out hunks
 * and map anew. The input vector is left as it was. The SHA-1s in the header are carried over and
 * not recomputed, so they still describe the original data. Failures are thrown as exceptions.
 */
#include "chd_edit.h"

#include <zlib.h>
#ifdef KADRIX_HAVE_ZSTD
#include <zstd.h>
#endif

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "disc/chd/chd_codecs.h"
#include "disc/chd/chd_format.h"
#include "disc/chd/chd_map.h"

namespace {

constexpr size_t MAP_OFFSET_FIELD = 40, HUNK_BYTES_FIELD = 56, LOGICAL_BYTES_FIELD = 32;
constexpr size_t MAP_HEADER_BYTES = 16;
// Widths of the map's variable fields. A hunk number in a self reference has to stay below 2^24,
// because BitWriter drops higher bits.
constexpr int LENGTH_BITS = 24, SELF_BITS = 24;

struct ChdLayout {
    uint32_t hunk_bytes, hunk_count;
    uint64_t map_offset, first_hunk_offset;
    std::vector<ChdMapEntry> map;
};

ChdLayout layout_of(const std::vector<uint8_t>& chd) {
    ChdLayout layout{};
    layout.hunk_bytes = static_cast<uint32_t>(chd_big_endian(&chd.at(HUNK_BYTES_FIELD), 4));
    // Rounds up, so a last hunk that is partly filled counts: 50000 logical bytes in hunks of
    // 19584 give 69583 / 19584 = 3.
    layout.hunk_count = static_cast<uint32_t>((chd_big_endian(&chd.at(LOGICAL_BYTES_FIELD), 8) + layout.hunk_bytes - 1) /
                                              layout.hunk_bytes);
    layout.map_offset = chd_big_endian(&chd.at(MAP_OFFSET_FIELD), 8);
    // Read from the map's own header. rewrite keeps all bytes before this offset and puts the
    // first hunk there again.
    layout.first_hunk_offset = chd_big_endian(&chd.at(layout.map_offset + 4), 6);
    if (!chd_decode_map(std::span(chd).subspan(layout.map_offset), layout.hunk_count, layout.hunk_bytes, layout.map))
        throw std::runtime_error("the CHD's map does not decode");
    return layout;
}


// The file again: its header and metadata as they were, then the hunks in
// order (`stored` of a hunk for the bytes stored for it, with the length that
// `map` gives), then a map that codes every type in 4 bits and no runs.
std::vector<uint8_t> rewrite(const std::vector<uint8_t>& chd, const ChdLayout& layout,
                             const std::vector<ChdMapEntry>& map,
                             const std::map<uint32_t, std::vector<uint8_t>>& stored) {
    std::vector<uint8_t> file(chd.begin(), chd.begin() + static_cast<long>(layout.first_hunk_offset));
    BitWriter bits;
    // Sixteen code lengths, all 4. With equal lengths the canonical Huffman code of a symbol is
    // the symbol itself, which is why the next loop can write the types as plain 4-bit numbers.
    // All types come before the first hunk's fields.
    for (int symbol = 0; symbol < 16; ++symbol) bits.put(4, 4);
    for (const ChdMapEntry& entry : map) bits.put(static_cast<uint8_t>(entry.type), 4);
    uint16_t crc = 0xFFFF;
    // The decoded form of the map, 12 bytes a hunk: type, length (3), offset (6), CRC16 (2). It
    // does not go into the file; its CRC16 does, for a reader to check its decoding against.
    std::vector<uint8_t> records;
    for (uint32_t hunk = 0; hunk < layout.hunk_count; ++hunk) {
        const ChdMapEntry& entry = map[hunk];
        uint8_t record[12] = {static_cast<uint8_t>(entry.type)};
        // Here the offset is a hunk number, not a file position. No data is stored, and length and
        // CRC stay zero in the record.
        if (entry.type == ChdHunkType::self_reference) {
            bits.put(entry.offset, SELF_BITS);
            chd_put_big_endian(record + 4, entry.offset, 6);
        } else {
            // The offset goes into the record but not into the bit stream: a reader finds it by
            // adding up the lengths from the first hunk on. The hunks must therefore follow each
            // other without gaps, in hunk order.
            const uint64_t offset = file.size();
            if (const auto replaced = stored.find(hunk); replaced != stored.end()) {
                file.insert(file.end(), replaced->second.begin(), replaced->second.end());
            } else {
                const auto at = chd.begin() + static_cast<long>(entry.offset);
                file.insert(file.end(), at, at + entry.length);
            }
            // An uncompressed hunk has the full hunk size, so its length is implied: it takes 16
            // bits here, a compressed one 24 + 16 = 40.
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
    // No bits for references to a parent: the input is taken to be a CHD that stands alone.
    header[14] = 0;
    // Must come before the inserts below, while the file's size is still the position where the
    // map will start.
    chd_put_big_endian(&file[MAP_OFFSET_FIELD], file.size(), 8);
    file.insert(file.end(), header, header + sizeof header);
    file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
    return file;
}

}  // namespace

std::vector<uint8_t> chd_hunk_data(const std::vector<uint8_t>& chd, uint32_t hunk) {
    const ChdLayout layout = layout_of(chd);
    ChdCodec codecs[4];
    // The slot order matters: the types codec0 to codec3 are used below as indexes into this
    // array.
    for (int slot = 0; slot < 4; ++slot) {
        const std::string name(reinterpret_cast<const char*>(&chd.at(16 + 4 * slot)), 4);
        codecs[slot] = name == "cdlz" ? ChdCodec::cd_lzma
                     : name == "cdzl" ? ChdCodec::cd_deflate
                     : name == "cdzs" ? ChdCodec::cd_zstd
                     : name == "cdfl" ? ChdCodec::cd_flac
                                      : ChdCodec::none;
    }
    uint32_t data_hunk = hunk;
    // The length, CRC16 and bytes then all come from the hunk referred to.
    if (layout.map.at(hunk).type == ChdHunkType::self_reference) data_hunk = static_cast<uint32_t>(layout.map[hunk].offset);
    const ChdMapEntry& entry = layout.map.at(data_hunk);
    std::vector<uint8_t> data(layout.hunk_bytes), scratch;
    const std::span<const uint8_t> stored(chd.data() + entry.offset, entry.length);
    if (entry.type == ChdHunkType::uncompressed) {
        data.assign(stored.begin(), stored.end());
    } else if (chd_decode_cd_hunk(codecs[static_cast<int>(entry.type)], stored, data, scratch) != ChdDecoded::whole) {
        throw std::runtime_error("hunk " + std::to_string(hunk) + " does not decompress");
    }
    if (chd_crc16(data) != entry.crc16) throw std::runtime_error("hunk " + std::to_string(hunk) + " fails its CRC");
    return data;
}

// The CRC is recorded as given, without a comparison with the data. The entry's offset can be 0
// because rewrite takes the bytes from its last argument and works out the position itself. Hunks
// that refer to this one change with it.
std::vector<uint8_t> chd_with_stored_hunk(const std::vector<uint8_t>& chd, uint32_t hunk,
                                          const std::vector<uint8_t>& data, uint16_t crc) {
    const ChdLayout layout = layout_of(chd);
    if (data.size() != layout.hunk_bytes) throw std::runtime_error("a hunk of another size");
    std::vector<ChdMapEntry> map = layout.map;
    map.at(hunk) = ChdMapEntry{0, layout.hunk_bytes, crc, ChdHunkType::uncompressed, true};
    return rewrite(chd, layout, map, {{hunk, data}});
}

std::vector<uint8_t> chd_with_copied_hunk(const std::vector<uint8_t>& chd, uint32_t hunk, uint32_t source) {
    const ChdLayout layout = layout_of(chd);
    std::vector<ChdMapEntry> map = layout.map;
    if (source >= hunk) throw std::runtime_error("a reference to a later hunk");
    map.at(hunk) = ChdMapEntry{source, 0, 0, ChdHunkType::self_reference, false};
    return rewrite(chd, layout, map, {});
}

// Needs at least two bytes of data, and changes it in place.
void restore_crc16(std::vector<uint8_t>& data, uint16_t crc) {
    // The CRC16 of everything but the last two bytes is fixed; those two,
    // taken one after the other, reach every value once.
    const size_t last = data.size() - 2;
    const uint16_t before = chd_crc16(std::span(data.data(), last));
    for (uint32_t pair = 0; pair < 0x10000; ++pair) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair)};
        uint16_t value = before;
        for (uint8_t byte : bytes) {
            // Continues the CRC from the bytes before, high bit first. With before 0 and crc
            // 0x1021, pair 0 gives 0; pair 1 turns 0x0100 into 0x8000 after seven shifts and into
            // 0x1021 with the eighth, so the data ends in 00 01.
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
        sha1 += DIGITS[chd.at(i) >> 4];
        sha1 += DIGITS[chd.at(i) & 0xF];
    }
    return sha1;
}

#ifdef KADRIX_HAVE_ZSTD
namespace {

// Inflates a raw deflate block (negative window bits: no zlib header or checksum). The block must
// fill exactly `size` bytes and use up its input, so a wrongly split hunk is refused.
std::vector<uint8_t> inflated(std::span<const uint8_t> in, size_t size) {
    std::vector<uint8_t> out(size);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::runtime_error("zlib cannot start");
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.total_out == size && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) throw std::runtime_error("a cdzl block does not inflate");
    return out;
}

std::vector<uint8_t> zstd_compressed(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    const size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), ZSTD_CLEVEL_DEFAULT);
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    out.resize(size);
    return out;
}

}  // namespace

std::vector<uint8_t> chd_recoded_as_cdzs(const std::vector<uint8_t>& chd) {
    if (std::memcmp(&chd.at(16), "cdzl", 4) != 0) throw std::runtime_error("the CHD's first codec is not cdzl");
    const ChdLayout layout = layout_of(chd);
    const uint32_t frames = layout.hunk_bytes / CHD_FRAME_BYTES;
    // A hunk of 8 frames and 19584 bytes has 1 bitmap byte and 2 length bytes, so its sector block
    // starts at byte 3.
    const size_t bitmap_bytes = (frames + 7) / 8, length_bytes = layout.hunk_bytes < 65536 ? 2 : 3;
    std::vector<ChdMapEntry> map = layout.map;
    std::map<uint32_t, std::vector<uint8_t>> stored;
    for (uint32_t hunk = 0; hunk < layout.hunk_count; ++hunk) {
        ChdMapEntry& entry = map[hunk];
        // Hunks of other types keep their entry, and rewrite copies their bytes from the input.
        if (entry.type != ChdHunkType::codec0) continue;
        const std::span<const uint8_t> old(chd.data() + entry.offset, entry.length);
        const auto base_length = static_cast<size_t>(chd_big_endian(&old[bitmap_bytes], static_cast<int>(length_bytes)));
        const std::span<const uint8_t> blocks = old.subspan(bitmap_bytes + length_bytes);
        const std::vector<uint8_t> base = zstd_compressed(inflated(blocks.first(base_length), size_t(frames) * CHD_SECTOR_BYTES));
        const std::vector<uint8_t> subcode =
            zstd_compressed(inflated(blocks.subspan(base_length), size_t(frames) * CHD_SUBCODE_BYTES));
        // With 2 length bytes, 65535 still fits; 65536 >> 16 is 1 and is refused.
        if (base.size() >> (8 * length_bytes) != 0) throw std::runtime_error("a zstd block too long for its length field");
        std::vector<uint8_t> body(old.begin(), old.begin() + static_cast<long>(bitmap_bytes + length_bytes));
        chd_put_big_endian(&body[bitmap_bytes], base.size(), static_cast<int>(length_bytes));
        body.insert(body.end(), base.begin(), base.end());
        body.insert(body.end(), subcode.begin(), subcode.end());
        // rewrite writes this length into the map, so it must match the new body. The CRC16 stays
        // valid, being taken over the decompressed data.
        entry.length = static_cast<uint32_t>(body.size());
        stored[hunk] = std::move(body);
    }
    std::vector<uint8_t> file = rewrite(chd, layout, map, stored);
    // Renames slot 0, which is right once every codec0 hunk has been recompressed.
    std::memcpy(&file[16], "cdzs", 4);
    return file;
}
#endif
