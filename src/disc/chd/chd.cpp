/*
 * Opens a version 5 CHD image of a CD and hands out single 2352-byte sectors from it. Opening goes
 * through header, map and track list in that order, because the header yields the offsets, sizes
 * and codecs against which the other two are checked; a failure in one of them closes the image
 * again. A read turns a frame number into a hunk, finds that hunk through the map, fills the hunk
 * buffer by clearing, copying or unpacking, checks the CRC16 where the map holds one, and copies
 * the sector out. The last hunk loaded is kept, so reads in sequence unpack a hunk once, and a
 * read changes buffers that belong to the image.
 */
#include "disc/chd/chd.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "disc/track/cd_ecc.h"

namespace {

constexpr uint32_t HEADER_BYTES = 124;
constexpr uint32_t MAP_HEADER_BYTES = 16;
constexpr uint32_t METADATA_HEADER_BYTES = 16;
constexpr uint32_t MAX_HUNK_FRAMES = 64;          // chdman writes 8; more would only cost memory
constexpr uint32_t MAX_METADATA_ENTRIES = 1024;   // a longer chain is a loop or junk
constexpr uint32_t MAX_TRACK_METADATA = 512;
constexpr uint32_t MAX_TRACKS = 99;
constexpr uint8_t SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Packs four characters into the number that big_endian reads from the same four bytes in the
// file, so "cdlz" is 0x63646C7A. The array has five elements because of the literal's closing NUL,
// which makes a name of another length a compile error.
constexpr uint32_t tag(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint8_t(name[3]);
}

// `count` may be at most 8, and the caller must have checked that so many bytes are there.
uint64_t big_endian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// Writes from the last byte backwards, so a value too big for `count` bytes loses its high bytes
// without notice. The 3-byte length in the map's CRC record depends on chd_decode_map limiting
// lengths to 24 bits.
void put_big_endian(uint8_t* bytes, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
}

// ---------------------------------------------------------------------------
// The map

// Bits taken most significant first; bits past the end read as zero, and
// overrun() tells whether any of them were taken.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
    uint32_t peek(int count) const {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            const uint64_t at = position_ + static_cast<uint64_t>(i);
            // Bit 0 of the stream is the top bit of the first byte, hence 7 - at % 8. Zeros past
            // the end let decode() look 8 bits ahead when the last code is shorter than that.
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
    // Only skip() moves the position, so bits merely looked at don't count. The position never
    // goes back, so one check after a series of reads covers them all.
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
            // The value 1 is the escape, so other lengths, 0 for an unused symbol included, stand
            // for themselves in one nibble.
            if (value != 1) {
                lengths[symbol++] = static_cast<uint8_t>(value);
                continue;
            }
            value = bits.read(4);  // 1 then 1 is a length of 1; 1, L, n is n + 3 times L
            // The nibbles 1, 0, 5 give 5 + 3 = 8 symbols of length 0, while 1, 1 gives a single
            // symbol of length 1 and has no count nibble.
            const uint32_t repeats = value == 1 ? 1 : bits.read(4) + 3;
            // A run can be up to 18 long, more than the whole table, so it is checked before
            // anything is written to `lengths`.
            if (symbol + repeats > 16) return false;
            for (uint32_t i = 0; i < repeats; ++i) lengths[symbol++] = static_cast<uint8_t>(value);
        }
        // Zeros read past the end would pass as lengths, so a map cut short here is told apart
        // only by overrun().
        return build(lengths) && !bits.overrun();
    }

    // A symbol, or -1 for bits that are no code.
    int decode(BitReader& bits) const {
        // The next 8 bits index the tables directly; only the bits that belong to the code found
        // are then taken, and the rest stay for the next read.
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
        // count[0] collects the unused symbols and is not looked at again, since the loop below
        // stops at length 1.
        std::array<uint32_t, MAX_BITS + 1> count{}, next_code{};
        for (uint8_t length : lengths) {
            if (length > MAX_BITS) return false;
            ++count[length];
        }
        uint32_t start = 0;
        for (int length = MAX_BITS; length >= 1; --length) {
            const uint32_t end = start + count[length];
            // Two neighbouring codes of one length share their prefix of one bit less, so an odd
            // number would leave half a prefix over. At length 1 an odd end is let through: a lone
            // 1-bit code is accepted, and bits that start with the other value decode to -1.
            if (end > (1u << length) || (length > 1 && end % 2 != 0)) return false;
            next_code[length] = start;
            // The codes used so far take up end / 2 prefixes at the next shorter length, whose own
            // codes start after them. With lengths 1, 2, 2 the two long codes are 00 and 01, start
            // becomes 1, and the short code is 1.
            start = end / 2;
        }
        for (uint32_t symbol = 0; symbol < 16; ++symbol) {
            const uint32_t length = lengths[symbol];
            if (length == 0) continue;
            const uint32_t code = next_code[length]++;
            const uint32_t shift = MAX_BITS - length;
            // A code shorter than 8 bits owns every index that begins with it: code 01 of length 2
            // has shift 6 and fills entries 64 to 127. Entries no code claims keep length 0, which
            // decode() reports as -1.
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
    // Codes 0 to 5 are the ones that end up in map entries, and 0 to 4 are cast straight to
    // ChdHunkType, so their values must match that enum. Codes 9 and 10 are turned into 5 first,
    // and 7 and 8 vanish when runs are expanded. The parent codes are named here but refused by
    // chd_decode_map.
    CODE_CODEC0 = 0, CODE_CODEC3 = 3, CODE_NONE = 4, CODE_SELF = 5, CODE_PARENT = 6,
    CODE_RUN_SHORT = 7, CODE_RUN_LONG = 8, CODE_SELF_SAME = 9, CODE_SELF_NEXT = 10,
    CODE_PARENT_SELF = 11, CODE_PARENT_SAME = 12, CODE_PARENT_NEXT = 13,
};

// The compression type of every hunk, runs expanded.
bool decode_types(BitReader& bits, const TypeDecoder& decoder, std::vector<uint8_t>& types) {
    // A run that comes before any other code repeats type 0, the first codec slot.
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
            // The hunk at which the run code stands takes the type too, so these are the hunks
            // after it. A short run with high 0 covers 1 + 2 = 3 hunks; a long one with high 1 and
            // low 2 covers 1 + 2 + 16 + 16 + 2 = 37. A run longer than the map simply ends with
            // it.
            repeats = code == CODE_RUN_SHORT ? 2 + static_cast<uint32_t>(high)
                                             : 2 + 16 + (static_cast<uint32_t>(high) << 4) + static_cast<uint32_t>(low);
            // `last` stays as it was, so a run code directly after a run goes on with the same
            // type.
            type = last;
        } else {
            type = last = static_cast<uint8_t>(code);
        }
    }
    return true;
}

// CRC16 with polynomial 0x1021, top bit first, one table step per byte. The running value goes in
// and out, so that the map's CRC can be built record by record without holding all the records in
// memory.
uint16_t crc16_update(uint16_t crc, std::span<const uint8_t> data) {
    static constexpr auto TABLE = [] {
        std::array<uint16_t, 256> table{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i << 8;
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
            table[i] = static_cast<uint16_t>(crc);
        }
        return table;
    }();
    for (uint8_t byte : data) crc = static_cast<uint16_t>(crc << 8 ^ TABLE[(crc >> 8 ^ byte) & 0xFF]);
    return crc;
}

}  // namespace

uint16_t chd_crc16(std::span<const uint8_t> data) { return crc16_update(0xFFFF, data); }

// Works in three passes over the hunks: types first, because the bit stream holds all of them
// before the first length; then the fields that go with each type; then the references. `out` can
// be partly filled when the result is false, so callers must drop it.
bool chd_decode_map(std::span<const uint8_t> map, uint32_t hunk_count, uint32_t hunk_bytes,
                    std::vector<ChdMapEntry>& out) {
    if (map.size() < MAP_HEADER_BYTES) return false;
    const uint64_t map_bytes = big_endian(&map[0], 4);
    uint64_t offset = big_endian(&map[4], 6);
    const auto map_crc = static_cast<uint16_t>(big_endian(&map[10], 2));
    const int length_bits = map[12], self_bits = map[13];
    // 24 bits is what the 3-byte length field of the CRC record holds, and 32 is the most that
    // BitReader can return in one value. The size check comes before the subspan, which needs its
    // range to lie inside the map.
    if (map_bytes > map.size() - MAP_HEADER_BYTES || length_bits > 24 || self_bits > 32) return false;

    BitReader bits(map.subspan(MAP_HEADER_BYTES, static_cast<size_t>(map_bytes)));
    TypeDecoder decoder;
    std::vector<uint8_t> types(hunk_count);
    if (!decoder.import_lengths(bits) || !decode_types(bits, decoder, types)) return false;

    // Then each hunk's length, CRC16 or reference, while the CRC16 of the map as
    // the format defines it (12 big-endian bytes per hunk) is summed up.
    out.assign(hunk_count, ChdMapEntry{});
    uint16_t crc = 0xFFFF;
    uint64_t last_self = 0;
    // Stops at the first overrun instead of filling the remaining hunks from zeros; the check
    // after the loop then refuses the map.
    for (uint32_t hunk = 0; hunk < hunk_count && !bits.overrun(); ++hunk) {
        ChdMapEntry& entry = out[hunk];
        uint8_t type = types[hunk];
        if (type <= CODE_CODEC3 || type == CODE_NONE) {
            entry.type = static_cast<ChdHunkType>(type);
            entry.length = type == CODE_NONE ? hunk_bytes : bits.read(length_bits);
            entry.crc16 = static_cast<uint16_t>(bits.read(16));
            entry.has_crc = true;
            // The map stores no offset per hunk. Stored hunks lie one after another from the
            // header's start offset, so each offset is the sum of the lengths before it, and one
            // wrong length would shift all later hunks. References take no room and leave the sum
            // alone.
            entry.offset = offset;
            offset += entry.length;
        } else if (type == CODE_SELF || type == CODE_SELF_SAME || type == CODE_SELF_NEXT) {
            if (type == CODE_SELF) last_self = bits.read(self_bits);
            // The short forms carry no bits of their own. After a reference to hunk 40, "same"
            // means 40 again and "next" means 41, and `last_self` moves along so that a further
            // "next" means 42.
            if (type == CODE_SELF_NEXT) ++last_self;
            // The CRC record holds the plain reference code, not the short form that was read, so
            // the type has to be changed before the record is built.
            type = CODE_SELF;
            entry.type = ChdHunkType::self_reference;
            entry.offset = last_self;
        } else {
            return false;  // a parent CHD's hunk, or no type at all
        }
        uint8_t record[12] = {type};
        put_big_endian(record + 1, entry.length, 3);
        put_big_endian(record + 4, entry.offset, 6);
        put_big_endian(record + 10, entry.crc16, 2);
        crc = crc16_update(crc, record);
    }
    // This comparison must come before the references are resolved below, since the CRC covers the
    // offsets as they were sent.
    if (bits.overrun() || crc != map_crc) return false;

    // chdman refers only to earlier hunks; anything else could be a loop.
    for (uint32_t hunk = 0; hunk < hunk_count; ++hunk) {
        ChdMapEntry& entry = out[hunk];
        if (entry.type != ChdHunkType::self_reference) continue;
        if (entry.offset >= hunk) return false;
        const ChdMapEntry& target = out[entry.offset];
        // One step is enough, because the target is an earlier hunk and has been resolved by now.
        // If 3 refers to 1 and 5 refers to 3, entry 3 already holds 1 when 5 is reached, so 5 gets
        // 1 as well.
        if (target.type == ChdHunkType::self_reference) entry.offset = target.offset;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The CD codecs

namespace {

bool inflate_exactly(std::span<const uint8_t> in, uint8_t* out, size_t out_size) {
    z_stream stream{};
    // Negative window bits tell zlib to expect bare deflate data without the zlib header and
    // checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(out_size);
    const int result = inflate(&stream, Z_FINISH);
    // The stream must end by itself and fill the output to the last byte. Input left over after
    // the end is not looked at.
    const bool whole = result == Z_STREAM_END && stream.total_out == out_size;
    inflateEnd(&stream);
    return whole;
}

// The LZMA dictionary size chdman's encoder settles on for `bytes` of input:
// the smallest 2^n or 3 * 2^n (n >= 11) that holds them.
uint32_t lzma_dictionary_size(uint32_t bytes) {
    // The sector data of 8 frames is 18816 bytes: 2 << 13 = 16384 is too small, so the answer is 3
    // << 13 = 24576.
    for (uint32_t n = 11; n <= 30; ++n) {
        if (bytes <= 2u << n) return 2u << n;
        if (bytes <= 3u << n) return 3u << n;
    }
    return 1u << 30;
}

// Raw LZMA1 without an end marker, lc 3, lp 0, pb 2, of known output size.
bool lzma_exactly(std::span<const uint8_t> in, uint8_t* out, size_t out_size) {
    lzma_options_lzma options{};
    // This function returns true for failure, the reverse of most checks here. The preset fills in
    // the fields that are not set below.
    if (lzma_lzma_preset(&options, 9) != 0) return false;
    options.dict_size = lzma_dictionary_size(static_cast<uint32_t>(out_size));
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.ext_flags = 0;
    // The data neither marks its end nor states its length, so the decoder is told the size here;
    // it can then report LZMA_STREAM_END once that many bytes are out.
    options.ext_size_low = static_cast<uint32_t>(out_size);
    options.ext_size_high = 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return false;
    stream.next_in = in.data();
    stream.avail_in = in.size();
    stream.next_out = out;
    stream.avail_out = out_size;
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    const bool whole = result == LZMA_STREAM_END && stream.total_out == out_size;
    lzma_end(&stream);
    return whole;
}

// FLAC frames without a stream header (chdman writes none): the decoder is
// given a STREAMINFO block for 44.1 kHz, 2 channels, 16 bits, then the frames.
struct FlacInput {
    std::array<uint8_t, 42> header{};
    std::span<const uint8_t> frames;
    uint64_t position = 0;  // in header + frames
    uint8_t* out = nullptr;  // big-endian samples, interleaved
    uint64_t samples_wanted = 0;
    uint64_t samples_done = 0;  // per channel
    bool failed = false;
};

// Presents the made-up header and the hunk's frames to libFLAC as one continuous stream, with
// `position` running across both.
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                        void* context) {
    auto& input = *static_cast<FlacInput*>(context);
    const uint64_t total = input.header.size() + input.frames.size();
    const size_t count = static_cast<size_t>(std::min<uint64_t>(*bytes, total - input.position));
    for (size_t i = 0; i < count; ++i, ++input.position)
        buffer[i] = input.position < input.header.size() ? input.header[input.position]
                                                         : input.frames[input.position - input.header.size()];
    *bytes = count;
    return count == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC needs this callback to work out its decode position. `position` alone would be too far
// on, because the decoder reads ahead of the frame it is working on; flac_exactly asks the
// library, which takes the unread part off again.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* context) {
    *offset = static_cast<FlacInput*>(context)->position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const channels[], void* context) {
    auto& input = *static_cast<FlacInput*>(context);
    const uint32_t samples = frame->header.blocksize;
    // A frame may not hold more samples than the hunk still lacks, since they go straight into the
    // output buffer. `samples_done` never passes `samples_wanted`, so the subtraction cannot wrap.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        samples > input.samples_wanted - input.samples_done) {
        input.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // One sample of both channels takes 2 * 2 = 4 bytes.
    uint8_t* out = input.out + input.samples_done * 4;
    for (uint32_t i = 0; i < samples; ++i)
        for (int channel = 0; channel < 2; ++channel) {
            // The high byte goes first whatever the byte order of the machine.
            const auto sample = static_cast<uint16_t>(channels[channel][i]);
            *out++ = static_cast<uint8_t>(sample >> 8);
            *out++ = static_cast<uint8_t>(sample);
        }
    input.samples_done += samples;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC may report a damaged frame here and still carry on with the next one, so the failure is
// noted for flac_exactly to stop at.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
    static_cast<FlacInput*>(context)->failed = true;
}

// "fLaC", then a last metadata block: STREAMINFO with the block size, 44100 Hz,
// 2 channels, 16 bits, length and MD5 unknown.
void put_flac_header(std::array<uint8_t, 42>& header, uint32_t block_size) {
    // 4 bytes of marker, 4 of block header and 34 of STREAMINFO make up the 42. 0x80 marks the
    // last metadata block, of type 0. The bytes not set stay zero, which stands for unknown in the
    // frame sizes, the length and the MD5.
    header = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    put_big_endian(&header[8], block_size, 2);
    put_big_endian(&header[10], block_size, 2);
    // The 64 bits are 20 of sample rate, 3 of channels less one, 5 of bits per sample less one,
    // and 36 of total samples, left at zero.
    const uint64_t format = uint64_t(44100) << 44 | uint64_t(2 - 1) << 41 | uint64_t(16 - 1) << 36;
    put_big_endian(&header[18], format, 8);
}

// Decodes the audio of `frames` frames into `out` (2352 bytes a frame) and
// tells where in `in` the FLAC frames ended.
bool flac_exactly(std::span<const uint8_t> in, uint8_t* out, uint32_t frames, size_t& used) {
    uint32_t block_size = frames * CHD_SECTOR_BYTES / 4;  // chdman's choice of block size
    while (block_size > CHD_SECTOR_BYTES) block_size /= 2;
    FlacInput input;
    put_flac_header(input.header, block_size);
    input.frames = in;
    input.out = out;
    input.samples_wanted = uint64_t(frames) * CHD_SECTOR_BYTES / 4;

    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr) return false;
    bool whole = FLAC__stream_decoder_init_stream(decoder, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                                  nullptr, flac_error, &input) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                 FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    while (whole && !input.failed && input.samples_done < input.samples_wanted) {
        // At the end of the input the library can return success without delivering a frame.
        // Demanding progress each time keeps a hunk cut short from looping here forever.
        const uint64_t before = input.samples_done;
        whole = FLAC__stream_decoder_process_single(decoder) && input.samples_done > before;
    }
    FLAC__uint64 position = 0;
    // The position counts the made-up header, which has to come off to give an offset into `in`.
    // The range is checked because the caller cuts the subcode's block out of `compressed` at that
    // point.
    whole = whole && !input.failed && FLAC__stream_decoder_get_decode_position(decoder, &position) &&
            position >= input.header.size() && position - input.header.size() <= in.size();
    if (whole) used = static_cast<size_t>(position - input.header.size());
    FLAC__stream_decoder_delete(decoder);
    return whole;
}

// Sector data and subcode were compressed as two blocks, all frames' sector
// data first; put each frame's subcode back after its sector data.
void interleave(const uint8_t* sectors, const uint8_t* subcode, std::span<uint8_t> hunk, uint32_t frames) {
    for (uint32_t frame = 0; frame < frames; ++frame) {
        std::memcpy(&hunk[frame * CHD_FRAME_BYTES], sectors + frame * CHD_SECTOR_BYTES, CHD_SECTOR_BYTES);
        std::memcpy(&hunk[frame * CHD_FRAME_BYTES + CHD_SECTOR_BYTES], subcode + frame * CHD_SUBCODE_BYTES,
                    CHD_SUBCODE_BYTES);
    }
}

}  // namespace

// Unpacks into `scratch` and only then builds the frames in `hunk_out`, as the codecs deliver
// sector data and subcode apart. `scratch` belongs to the caller so that its memory is used again
// from hunk to hunk.
bool chd_decode_cd_hunk(ChdCodec codec, std::span<const uint8_t> compressed, std::span<uint8_t> hunk_out,
                        std::vector<uint8_t>& scratch) {
    const auto frames = static_cast<uint32_t>(hunk_out.size() / CHD_FRAME_BYTES);
    if (frames == 0 || hunk_out.size() % CHD_FRAME_BYTES != 0) return false;
    const size_t sector_bytes = size_t(frames) * CHD_SECTOR_BYTES, subcode_bytes = size_t(frames) * CHD_SUBCODE_BYTES;
    scratch.resize(hunk_out.size());
    uint8_t* const sectors = scratch.data();
    uint8_t* const subcode = scratch.data() + sector_bytes;

    if (codec == ChdCodec::cd_flac) {
        size_t used = 0;
        // A FLAC hunk has neither bitmap nor length field: the subcode's deflate block starts
        // where the last audio frame ended, so the audio has to be decoded first.
        if (!flac_exactly(compressed, sectors, frames, used) ||
            !inflate_exactly(compressed.subspan(used), subcode, subcode_bytes))
            return false;
        interleave(sectors, subcode, hunk_out, frames);
        return true;
    }
    if (codec != ChdCodec::cd_lzma && codec != ChdCodec::cd_deflate) return false;

    // A bitmap of the frames whose sync and parity were stripped, the length of
    // the sector data's block, the block, then the subcode's block.
    const size_t bitmap_bytes = (frames + 7) / 8;
    // The width follows the size of the unpacked hunk, not of the block. With 2448 bytes a frame,
    // 26 frames (63648 bytes) use 2 bytes and 27 frames (66096) use 3. For 8 frames the sector
    // block therefore starts at byte 1 + 2 = 3.
    const size_t length_bytes = hunk_out.size() < 65536 ? 2 : 3;
    if (compressed.size() < bitmap_bytes + length_bytes) return false;
    const auto base_length = static_cast<size_t>(big_endian(&compressed[bitmap_bytes], static_cast<int>(length_bytes)));
    const std::span<const uint8_t> blocks = compressed.subspan(bitmap_bytes + length_bytes);
    if (base_length > blocks.size()) return false;
    const std::span<const uint8_t> base = blocks.first(base_length);
    const bool base_ok = codec == ChdCodec::cd_lzma ? lzma_exactly(base, sectors, sector_bytes)
                                                    : inflate_exactly(base, sectors, sector_bytes);
    if (!base_ok || !inflate_exactly(blocks.subspan(base_length), subcode, subcode_bytes)) return false;
    interleave(sectors, subcode, hunk_out, frames);

    for (uint32_t frame = 0; frame < frames; ++frame)
        if ((compressed[frame / 8] >> (frame % 8) & 1) != 0) {
            // Bits count from the lowest, so frame 10 is bit 2 of byte 1. This runs after
            // interleave(), which would overwrite the restored bytes, and because the parity is
            // computed from sector data that must already be in place.
            uint8_t* const raw = &hunk_out[frame * CHD_FRAME_BYTES];
            std::memcpy(raw, SYNC, sizeof SYNC);
            cd_write_parity(raw);
        }
    return true;
}

// ---------------------------------------------------------------------------
// The image

ChdImage::~ChdImage() { close(); }

void ChdImage::close() {
    file_.close();
    map_.clear();
    tracks_.clear();
    frame_count_ = hunk_count_ = 0;
    // No hunk has this number. Without the reset, a hunk left in `hunk_` by the previous image
    // could be served for the next one.
    cached_hunk_ = UINT32_MAX;
}

bool ChdImage::read_at(uint64_t offset, uint8_t* dest, size_t size) const {
    return file_.read_at(offset, dest, size);
}

// The file size must be known before the header is read, as the header's map offset is checked
// against it. The buffers are sized last, when `hunk_bytes_` has passed its checks.
bool ChdImage::open(const std::string& path) {
    close();
    if (!file_.open(path)) return false;
    file_size_ = file_.size();
    if (!read_header() || !read_map() || !read_tracks()) {
        close();
        return false;
    }
    hunk_.resize(hunk_bytes_);
    stored_.resize(hunk_bytes_);
    return true;
}

bool ChdImage::read_header() {
    uint8_t header[HEADER_BYTES];
    if (!read_at(0, header, sizeof header) || std::memcmp(header, "MComprHD", 8) != 0 ||
        big_endian(&header[8], 4) != HEADER_BYTES || big_endian(&header[12], 4) != 5)
        return false;
    compressed_ = false;
    bool slot_empty = false;
    for (int slot = 0; slot < 4; ++slot) {
        const auto name = static_cast<uint32_t>(big_endian(&header[16 + 4 * slot], 4));
        codecs_[slot] = name == 0               ? ChdCodec::none
                        : name == tag("cdlz")   ? ChdCodec::cd_lzma
                        : name == tag("cdzl")   ? ChdCodec::cd_deflate
                        : name == tag("cdfl")   ? ChdCodec::cd_flac
                                                : ChdCodec::none;
        if (name != 0 && codecs_[slot] == ChdCodec::none) return false;  // a codec this reader lacks
        // A gap between codecs is refused, so an empty first slot means that the whole CHD is
        // uncompressed.
        if (name != 0 && slot_empty) return false;                        // codecs fill the first slots
        slot_empty = slot_empty || name == 0;
        compressed_ = compressed_ || name != 0;
    }
    const uint64_t logical_bytes = big_endian(&header[32], 8);
    map_offset_ = big_endian(&header[40], 8);
    meta_offset_ = big_endian(&header[48], 8);
    hunk_bytes_ = static_cast<uint32_t>(big_endian(&header[56], 4));
    const uint64_t unit_bytes = big_endian(&header[60], 4);
    // The limits on hunk and image size also bound what is allocated later for the map and the
    // buffers, and keep the counts below within 32 bits.
    if (unit_bytes != CHD_FRAME_BYTES || hunk_bytes_ == 0 || hunk_bytes_ % CHD_FRAME_BYTES != 0 ||
        hunk_bytes_ / CHD_FRAME_BYTES > MAX_HUNK_FRAMES || logical_bytes > uint64_t(CHD_MAX_FRAMES) * CHD_FRAME_BYTES)
        return false;
    for (int i = 104; i < 124; ++i)
        if (header[i] != 0) return false;  // the SHA-1 of a parent CHD that this one needs
    frame_count_ = static_cast<uint32_t>(logical_bytes / CHD_FRAME_BYTES);
    // Rounded up, so a last hunk that is only partly used counts: 20 frames at 8 a hunk make 3
    // hunks.
    hunk_count_ = static_cast<uint32_t>((logical_bytes + hunk_bytes_ - 1) / hunk_bytes_);
    return map_offset_ >= HEADER_BYTES && map_offset_ < file_size_;
}

bool ChdImage::read_map() {
    if (!compressed_) {
        // An uncompressed CHD: a 4-byte hunk number per hunk, 0 for a hunk never written.
        std::vector<uint8_t> raw(size_t(hunk_count_) * 4);
        if (!read_at(map_offset_, raw.data(), raw.size())) return false;
        map_.assign(hunk_count_, ChdMapEntry{});
        for (uint32_t hunk = 0; hunk < hunk_count_; ++hunk) {
            const uint64_t number = big_endian(&raw[size_t(hunk) * 4], 4);
            // Hunk numbers count from the start of the file in whole hunks, so number 3 with hunks
            // of 19584 bytes lies at 58752. Number 0 would be the place of the file header, which
            // leaves it free to mean a hunk of zeros. There is no CRC in this kind of map.
            map_[hunk] = {number * hunk_bytes_, hunk_bytes_, 0,
                          number == 0 ? ChdHunkType::zero : ChdHunkType::uncompressed, false};
        }
        return true;
    }
    uint8_t header[MAP_HEADER_BYTES];
    if (!read_at(map_offset_, header, sizeof header)) return false;
    // chdman codes a hunk in at most 6 bytes (its buffer for the map is that big).
    const uint64_t map_bytes = big_endian(header, 4);
    // The size comes from the file, so it is held against the file's length and the hunk count
    // before memory is taken for it. The map's header was read from this offset just before, so
    // the subtraction has its 16 bytes to take away.
    if (map_bytes > file_size_ - map_offset_ - MAP_HEADER_BYTES || map_bytes > uint64_t(hunk_count_) * 6 + 64)
        return false;
    std::vector<uint8_t> map(MAP_HEADER_BYTES + static_cast<size_t>(map_bytes));
    if (!read_at(map_offset_, map.data(), map.size()) || !chd_decode_map(map, hunk_count_, hunk_bytes_, map_))
        return false;
    for (const ChdMapEntry& entry : map_)
        if (entry.type <= ChdHunkType::codec3 && codecs_[static_cast<int>(entry.type)] == ChdCodec::none) return false;
    return true;
}

namespace {

// "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:14255 PREGAP:0 PGTYPE:MODE1 ..."
// as key and value pairs; false for text of another form.
bool split_fields(std::string_view text, std::vector<std::pair<std::string_view, std::string_view>>& fields) {
    const size_t end = text.find('\0');
    if (end != std::string_view::npos) text = text.substr(0, end);
    while (!text.empty()) {
        const size_t space = text.find(' ');
        const std::string_view field = text.substr(0, space);
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        fields.emplace_back(field.substr(0, colon), field.substr(colon + 1));
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    return true;
}

bool parse_number(std::string_view text, uint32_t limit, uint32_t& value) {
    // Nine digits are at most 999999999, which fits 32 bits, so the sum cannot overflow before the
    // limit is checked.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value <= limit;
}

bool parse_track_type(std::string_view name, ChdTrackType& type) {
    static constexpr std::pair<std::string_view, ChdTrackType> NAMES[] = {
        {"AUDIO", ChdTrackType::audio},
        {"MODE1", ChdTrackType::mode1},
        {"MODE1_RAW", ChdTrackType::mode1_raw},
        {"MODE2", ChdTrackType::mode2},
        {"MODE2_FORM1", ChdTrackType::mode2_form1},
        {"MODE2_FORM2", ChdTrackType::mode2_form2},
        {"MODE2_FORM_MIX", ChdTrackType::mode2_form_mix},
        {"MODE2_RAW", ChdTrackType::mode2_raw},
    };
    for (const auto& [text, value] : NAMES)
        if (name == text) {
            type = value;
            return true;
        }
    return false;
}

// One track's CHT2 (or older CHTR) text. The frame positions are set later.
bool parse_track(std::string_view text, bool version2, ChdTrack& track) {
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    if (!split_fields(text, fields)) return false;
    // The keys must come in exactly this order. The older text has just the first four, so one
    // list serves both forms.
    const char* const keys_v2[] = {"TRACK", "TYPE", "SUBTYPE", "FRAMES", "PREGAP", "PGTYPE", "PGSUB", "POSTGAP"};
    const size_t key_count = version2 ? 8 : 4;
    if (fields.size() != key_count) return false;
    for (size_t i = 0; i < key_count; ++i)
        if (fields[i].first != keys_v2[i]) return false;
    uint32_t number = 0, postgap = 0;
    track = ChdTrack{};
    if (!parse_number(fields[0].second, MAX_TRACKS, number) || number == 0 ||
        !parse_track_type(fields[1].second, track.type) ||
        !parse_number(fields[3].second, CHD_MAX_FRAMES, track.frames))
        return false;
    const std::string_view subtype = fields[2].second;
    if (subtype != "NONE" && subtype != "RW" && subtype != "RW_RAW") return false;
    track.number = static_cast<int>(number);
    track.has_subcode = subtype != "NONE";
    if (version2) {
        if (!parse_number(fields[4].second, CHD_MAX_FRAMES, track.pregap) ||
            !parse_number(fields[7].second, CHD_MAX_FRAMES, postgap))
            return false;
        // A leading V in PGTYPE says that the pregap's frames are in the CHD and counted in
        // FRAMES, which is why such a pregap cannot be longer than the track. Without it the
        // pregap is only a length.
        track.pregap_stored = !fields[5].second.empty() && fields[5].second[0] == 'V';
        if (track.pregap_stored && track.pregap > track.frames) return false;
    }
    return true;
}

}  // namespace

bool ChdImage::read_tracks() {
    uint64_t offset = meta_offset_;
    for (uint32_t entries = 0; offset != 0; ++entries) {
        uint8_t header[METADATA_HEADER_BYTES];
        // The chain ends at offset 0. The limit on entries stops one that leads back into itself.
        if (entries == MAX_METADATA_ENTRIES || !read_at(offset, header, sizeof header)) return false;
        const auto name = static_cast<uint32_t>(big_endian(header, 4));
        const auto length = static_cast<uint32_t>(big_endian(&header[5], 3));
        if (name == tag("CHT2") || name == tag("CHTR")) {
            // Checked before the read, because `length` can be up to 24 bits and `text` is a fixed
            // buffer on the stack.
            if (length > MAX_TRACK_METADATA || tracks_.size() == MAX_TRACKS) return false;
            char text[MAX_TRACK_METADATA];
            ChdTrack track;
            if (!read_at(offset + METADATA_HEADER_BYTES, reinterpret_cast<uint8_t*>(text), length) ||
                !parse_track(std::string_view(text, length), name == tag("CHT2"), track))
                return false;
            tracks_.push_back(track);
        }
        offset = big_endian(&header[8], 8);
    }
    // Tracks 1 to N, each padded to a multiple of 4 frames, inside the CHD.
    std::sort(tracks_.begin(), tracks_.end(), [](const ChdTrack& a, const ChdTrack& b) { return a.number < b.number; });
    uint64_t first_frame = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        ChdTrack& track = tracks_[i];
        // After sorting, a gap or a number used twice shows up as a mismatch with the index. The
        // sum is done in 64 bits, so it cannot wrap past the frame count.
        if (track.number != static_cast<int>(i + 1) || first_frame + track.frames > frame_count_) return false;
        track.first_frame = static_cast<uint32_t>(first_frame);
        track.start_frame = track.first_frame + (track.pregap_stored ? track.pregap : 0);
        // Padding goes between tracks, not into their length: a track of 14255 frames moves the
        // next one on by (14255 + 3) / 4 * 4 = 14256.
        first_frame += (uint64_t(track.frames) + 3) / 4 * 4;
    }
    return !tracks_.empty();
}

// Callers must pass a hunk below `hunk_count_`, as the index is not checked here.
bool ChdImage::load_hunk(uint32_t hunk) {
    const ChdMapEntry* entry = &map_[hunk];
    if (entry->type == ChdHunkType::self_reference) {
        hunk = static_cast<uint32_t>(entry->offset);  // resolved by the map: never a reference again
        entry = &map_[hunk];
    }
    // Compared after the reference is resolved, so hunks that refer to the one in memory need no
    // reading either.
    if (hunk == cached_hunk_) return true;
    // From here on `hunk_` is being overwritten. Until the new content has passed its CRC, the
    // cache must not claim to hold anything, or a failed load would leave damaged data to be
    // served later.
    cached_hunk_ = UINT32_MAX;
    bool loaded = false;
    switch (entry->type) {
    case ChdHunkType::zero:
        std::fill(hunk_.begin(), hunk_.end(), 0);
        loaded = true;
        break;
    case ChdHunkType::uncompressed:
        loaded = read_at(entry->offset, hunk_.data(), hunk_bytes_);
        break;
    case ChdHunkType::self_reference:
        break;
    default:  // a codec slot
        // `stored_` is one hunk long while a map length can be up to 24 bits, so the length is
        // checked before the read.
        loaded = entry->length <= hunk_bytes_ && read_at(entry->offset, stored_.data(), entry->length) &&
                 chd_decode_cd_hunk(codecs_[static_cast<int>(entry->type)],
                                    std::span<const uint8_t>(stored_.data(), entry->length), hunk_, scratch_);
        break;
    }
    // The CRC is taken over the unpacked hunk, subcode and restored parity included, so it checks
    // the decoding as well as the file.
    if (!loaded || (entry->has_crc && chd_crc16(hunk_) != entry->crc16)) return false;
    cached_hunk_ = hunk;
    return true;
}

bool ChdImage::read_frame(uint32_t frame, uint8_t* out) {
    // A closed image fails here, before `hunk_bytes_` is used as a divisor.
    if (!file_.is_open() || frame >= frame_count_) return false;
    const uint32_t frames_per_hunk = hunk_bytes_ / CHD_FRAME_BYTES;
    if (!load_hunk(frame / frames_per_hunk)) return false;
    // With 8 frames a hunk, frame 21 is frame 5 of hunk 2. Only the 2352 bytes of sector data are
    // copied, so `out` needs room for those and the subcode stays behind.
    std::memcpy(out, &hunk_[size_t(frame % frames_per_hunk) * CHD_FRAME_BYTES], CHD_SECTOR_BYTES);
    return true;
}
