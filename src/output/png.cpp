#include "output/png.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "output/png_packing.h"

#ifdef KADRIX_HAVE_PNG
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// ISA-L's state for one-call zlib streams: the stream and the level's buffer
// of hash tables and tokens, allocated once per thread. The buffer's size
// decides where blocks end, hence the bytes: it is the same everywhere.
struct IsalDeflater {
    static constexpr uint32_t LEVEL_BUFFER_SIZE = ISAL_DEF_LVL1_SMALL;
    isal_zstream stream;
    int level;
    bool dirty_upper_halves;  // whether the processor has AVX: see clear_upper_halves
    alignas(64) uint8_t level_buffer[LEVEL_BUFFER_SIZE];
};

namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t CHUNK_FRAME = 12;  // length, type, CRC
constexpr size_t IHDR_DATA = 13;
// Every byte of the file but the palette entries and the zlib stream.
constexpr size_t FIXED_BYTES = sizeof SIGNATURE + CHUNK_FRAME + IHDR_DATA + CHUNK_FRAME + CHUNK_FRAME + CHUNK_FRAME;

uint8_t* put_be32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
    return at + 4;
}

// The frame of a chunk whose `length` data bytes already follow `at + 8`:
// its length and type before them, its CRC (over type and data) after.
uint8_t* close_chunk(uint8_t* at, const char (&type)[5], size_t length) {
    put_be32(at, static_cast<uint32_t>(length));
    std::memcpy(at + 4, type, 4);
    const uint32_t crc = libdeflate_crc32(0, at + 4, 4 + length);
    return put_be32(at + 8 + length, crc);
}

uint8_t* put_header(uint8_t* at, const PictureView& picture) {
    std::memcpy(at, SIGNATURE, sizeof SIGNATURE);
    at += sizeof SIGNATURE;
    uint8_t* data = at + 8;
    data = put_be32(data, static_cast<uint32_t>(picture.width));
    data = put_be32(data, static_cast<uint32_t>(picture.height));
    const uint8_t rest[5] = {static_cast<uint8_t>(picture.colours == 256 ? 8 : 4), 3, 0, 0, 0};  // palette, deflate, no interlace
    std::memcpy(data, rest, sizeof rest);
    return close_chunk(at, "IHDR", IHDR_DATA);
}

uint8_t* put_palette(uint8_t* at, const PictureView& picture) {
    uint8_t* entry = at + 8;
    for (int32_t i = 0; i < picture.colours; ++i) {
        const Colour colour = colour_of(picture, i);
        *entry++ = colour.red;
        *entry++ = colour.green;
        *entry++ = colour.blue;
    }
    return close_chunk(at, "PLTE", static_cast<size_t>(3 * picture.colours));
}

// The longest row the writer takes, in bytes.
constexpr int32_t LONGEST_ROW = 4096;

enum : uint8_t { NONE, SUB, UP, AVERAGE, PAETH };

uint8_t paeth_predictor(int left, int above, int corner) {
    const int estimate = left + above - corner;
    const int to_left = std::abs(estimate - left), to_above = std::abs(estimate - above),
              to_corner = std::abs(estimate - corner);
    if (to_left <= to_above && to_left <= to_corner) return static_cast<uint8_t>(left);
    return static_cast<uint8_t>(to_above <= to_corner ? above : corner);
}

// `row` filtered with `filter` into `out`; `above` is the row before (zeros
// for the top row). Filters work on bytes: one byte a pixel at 8 bits, the
// whole byte of two pixels at 4. One plain loop per filter, which the
// compiler vectorises where it can.
void filter_row(uint8_t filter, const uint8_t* row, const uint8_t* above, int32_t length, uint8_t* out) {
    switch (filter) {
    case SUB:
        out[0] = row[0];
        for (int32_t i = 1; i < length; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - 1]);
        return;
    case UP:
        for (int32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
        return;
    case AVERAGE:
        out[0] = static_cast<uint8_t>(row[0] - above[0] / 2);
        for (int32_t i = 1; i < length; ++i) out[i] = static_cast<uint8_t>(row[i] - (row[i - 1] + above[i]) / 2);
        return;
    case PAETH:
        out[0] = static_cast<uint8_t>(row[0] - above[0]);
        for (int32_t i = 1; i < length; ++i)
            out[i] = static_cast<uint8_t>(row[i] - paeth_predictor(row[i - 1], above[i], above[i - 1]));
        return;
    default:
        std::memcpy(out, row, static_cast<size_t>(length));
    }
}

// The usual measure of how well a filtered row will pack: the sum of its bytes
// read as signed, without their signs.
uint32_t signed_sum(const uint8_t* bytes, int32_t length) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i) {
        const auto value = static_cast<int8_t>(bytes[i]);
        sum += static_cast<uint32_t>(value < 0 ? -value : value);
    }
    return sum;
}

uint32_t magnitude(uint8_t byte) {
    const auto value = static_cast<int8_t>(byte);
    return static_cast<uint32_t>(value < 0 ? -value : value);
}

// The row filtered by whichever of None, Sub and Up has the least signed sum,
// into `out` behind its filter byte (the first on a tie): the three sums
// taken in one pass over the row, and only the chosen filter written.
void put_least_of_none_sub_up(const uint8_t* row, const uint8_t* above, int32_t length, uint8_t* out) {
    uint32_t none = magnitude(row[0]), sub = none, up = magnitude(static_cast<uint8_t>(row[0] - above[0]));
    for (int32_t i = 1; i < length; ++i) {
        none += magnitude(row[i]);
        sub += magnitude(static_cast<uint8_t>(row[i] - row[i - 1]));
        up += magnitude(static_cast<uint8_t>(row[i] - above[i]));
    }
    const uint8_t best = none <= sub && none <= up ? NONE : sub <= up ? SUB : UP;
    out[0] = best;
    filter_row(best, row, above, length, out + 1);
}

// The row filtered by whichever of filters None to `last` has the least
// signed sum, into `out` behind its filter byte (the first on a tie).
void put_least_costly(uint8_t last, const uint8_t* row, const uint8_t* above, int32_t length, uint8_t* out) {
    uint8_t tries[PAETH + 1][LONGEST_ROW];
    uint8_t best = NONE;
    uint32_t best_cost = UINT32_MAX;
    for (uint8_t filter = NONE; filter <= last; ++filter) {
        filter_row(filter, row, above, length, tries[filter]);
        const uint32_t cost = signed_sum(tries[filter], length);
        if (cost < best_cost) best = filter, best_cost = cost;
    }
    out[0] = best;
    std::memcpy(out + 1, tries[best], static_cast<size_t>(length));
}

// The picture's rows as PNG packs them, each behind its filter byte, into `out`.
void filter_rows(const PictureView& picture, FilterRule rule, uint8_t* out) {
    const int32_t length = row_bytes(picture);
    static constexpr uint8_t NOTHING_ABOVE[LONGEST_ROW] = {};
    for (int32_t y = 0; y < picture.height; ++y, out += length + 1) {
        const uint8_t* row = picture.rows + static_cast<size_t>(y) * length;
        const uint8_t* above = y > 0 ? row - length : NOTHING_ABOVE;
        switch (rule) {
        case FilterRule::none: out[0] = NONE; filter_row(NONE, row, above, length, out + 1); break;
        case FilterRule::sub: out[0] = SUB; filter_row(SUB, row, above, length, out + 1); break;
        case FilterRule::up: out[0] = UP; filter_row(UP, row, above, length, out + 1); break;
        case FilterRule::paeth: out[0] = PAETH; filter_row(PAETH, row, above, length, out + 1); break;
        case FilterRule::least_nsu: put_least_of_none_sub_up(row, above, length, out); break;
        case FilterRule::least_all: put_least_costly(PAETH, row, above, length, out); break;
        }
    }
}

// ISA-L's assembler returns with the upper halves of the AVX registers in
// use; the SSE code that runs next (the row filters) would then pay for
// their state on every instruction, on some processors several times over.
#if defined(__x86_64__)
__attribute__((target("avx"))) void clear_upper_halves(const IsalDeflater& isal) {
    if (isal.dirty_upper_halves) _mm256_zeroupper();
}
bool has_avx() { return __builtin_cpu_supports("avx") != 0; }
#else
void clear_upper_halves(const IsalDeflater&) {}
bool has_avx() { return false; }
#endif

// Bytes that a zlib stream of `size` bytes may take at most: ISA-L stores
// what does not pack into less (in stored blocks of 65535 bytes, 5 bytes of
// header each), and libdeflate says its own bound.
size_t packing_bound(const PngCompressor& compressor, size_t size) {
    if (compressor.isal() != nullptr) return 2 + size + 5 * (size / 65535 + 1) + 4;
    return libdeflate_zlib_compress_bound(compressor.get(), size);
}

// The rows packed into a zlib stream in `out` of `room` bytes; its size, 0
// when it does not fit.
size_t pack_rows(const PngCompressor& compressor, const uint8_t* rows, size_t size, uint8_t* out, size_t room) {
    IsalDeflater* const isal = compressor.isal();
    if (isal == nullptr) return libdeflate_zlib_compress(compressor.get(), rows, size, out, room);
    isal_zstream& stream = isal->stream;
    isal_deflate_stateless_init(&stream);
    stream.hist_bits = 0;  // the whole window; the call above leaves it as it was
    stream.level = static_cast<uint32_t>(isal->level);
    stream.level_buf = isal->level_buffer;
    stream.level_buf_size = IsalDeflater::LEVEL_BUFFER_SIZE;
    stream.gzip_flag = IGZIP_ZLIB;
    stream.end_of_stream = 1;
    stream.next_in = const_cast<uint8_t*>(rows);  // ISA-L only reads it
    stream.avail_in = static_cast<uint32_t>(size);
    stream.next_out = out;
    stream.avail_out = static_cast<uint32_t>(room);
    const int status = isal_deflate_stateless(&stream);
    clear_upper_halves(*isal);
    return status == COMP_OK ? stream.total_out : 0;
}

// The bit of the rule among `rules` whose rows `trial` packs smallest (the
// first on a tie), the rows filtered in `work` and packed into `packed`.
uint32_t ranked_first(const PictureView& picture, libdeflate_compressor* trial, uint32_t rules, std::span<uint8_t> work,
                      uint8_t* packed, size_t packed_room) {
    const size_t rows_size = static_cast<size_t>(picture.height) * static_cast<size_t>(row_bytes(picture) + 1);
    uint32_t first = 0;
    size_t least = SIZE_MAX;
    for (int rule = 0; rule < FILTER_RULE_COUNT; ++rule) {
        if ((rules & (1u << rule)) == 0) continue;
        filter_rows(picture, static_cast<FilterRule>(rule), work.data());
        // A stream over the bound (never) ranks last; the packing proper reports it.
        size_t size = libdeflate_zlib_compress(trial, work.data(), rows_size, packed, packed_room);
        if (size == 0) size = SIZE_MAX - 1;
        if (size < least) least = size, first = 1u << rule;
    }
    return first;
}

PictureFileError too_small(size_t needed, size_t room) {
    return {PictureFileFault::file_buffer_too_small, PictureFormat::png, static_cast<int64_t>(needed), room};
}

}  // namespace

PngPacking png_packing(int level) {
    assert(level >= 0 && level <= 9);
    // The default level, 1, is ISA-L's level 1: a greedy match search
    // and Huffman codes per block of its tokens, in assembler, several times
    // as fast as libdeflate's level 1 for bytes a few hundredths larger.
    // The others are libdeflate's levels 1 to 12 spread over 2 to 9: its
    // default (6) at 4, and at 9 its slowest, the near-optimal parsing that
    // level 9 is asked for: the one that packs tighter than optipng.
    static constexpr int DEFLATE_LEVEL[10] = {0, 1, 2, 4, 6, 7, 8, 9, 10, 12};
    static constexpr int TRIAL_LEVEL = 9;
    // Per row the least of None, Sub and Up: on textured pictures and on flat
    // and noisy ones alike close to the best single filter, for little more
    // time than none. Level 9 also packs the picture unfiltered (noise around
    // a colour packs best so) and all in Sub, and keeps the smallest file; the
    // other rules seldom win there (scripts/bench-png sweep).
    const uint32_t rules = level < 9 ? rule_bit(FilterRule::least_nsu)
                                     : rule_bit(FilterRule::least_nsu) | rule_bit(FilterRule::none) |
                                           rule_bit(FilterRule::sub);
    if (level == 1) return {Deflater::isal, 1, rules};
    // Level 9 ranks its rules by libdeflate's last lazy level, which orders
    // them nearly as its slowest does on the test cards and on flat and noisy
    // pictures alike, and spends that slowest packing on the winner alone
    // (scripts/bench-png sweep).
    return {Deflater::libdeflate, DEFLATE_LEVEL[level], rules, level < 9 ? 0 : TRIAL_LEVEL};
}

PictureFile build_png(const PictureView& picture, std::span<uint8_t> file, const PngCompressor& compressor,
                      std::span<uint8_t> work) {
    uint32_t rules = compressor.rules();
    if ((compressor.get() == nullptr && compressor.isal() == nullptr) || rules == 0 || picture.width <= 0 ||
        picture.height <= 0 || (picture.colours != 256 && picture.colours != 16) || row_bytes(picture) > LONGEST_ROW)
        return PictureFileError{PictureFileFault::encoder_failed, PictureFormat::png};
    const size_t rows_size = static_cast<size_t>(picture.height) * static_cast<size_t>(row_bytes(picture) + 1);
    const size_t packed_room = packing_bound(compressor, rows_size);
    if (rows_size > work.size() || packed_room > work.size() - rows_size)
        return PictureFileError{PictureFileFault::work_area_too_small, PictureFormat::png, 0, work.size()};
    uint8_t* const packed = work.data() + rows_size;
    const size_t palette_bytes = static_cast<size_t>(3 * picture.colours);
    const size_t frame = FIXED_BYTES + palette_bytes;
    // The IDAT chunk's data follows the signature, IHDR, PLTE and its own length and type.
    const size_t idat_at = sizeof SIGNATURE + CHUNK_FRAME + IHDR_DATA + CHUNK_FRAME + palette_bytes;
    const size_t room = file.size() < frame ? 0 : file.size() - frame;
    if (compressor.trial() != nullptr && (rules & (rules - 1)) != 0)
        rules = ranked_first(picture, compressor.trial(), rules, work, packed, packed_room);
    size_t best_size = 0;   // of the stream in the file so far; 0: none yet
    size_t least_size = 0;  // of the smallest stream, whether it fitted or not
    for (int rule = 0; rule < FILTER_RULE_COUNT; ++rule) {
        if ((rules & (1u << rule)) == 0) continue;
        filter_rows(picture, static_cast<FilterRule>(rule), work.data());
        const size_t size = pack_rows(compressor, work.data(), rows_size, packed, packed_room);
        if (size == 0) return PictureFileError{PictureFileFault::encoder_failed, PictureFormat::png};  // within its bound: never
        if (least_size != 0 && size >= least_size) continue;
        least_size = size;
        if (size > room) continue;
        std::memcpy(file.data() + idat_at + 8, packed, size);
        best_size = size;
    }
    if (best_size != least_size) return too_small(frame + least_size, file.size());
    uint8_t* const idat = put_palette(put_header(file.data(), picture), picture);
    uint8_t* const end = close_chunk(idat, "IDAT", best_size);
    std::memset(end, 0, 8);
    close_chunk(end, "IEND", 0);
    return std::span<const uint8_t>(file.first(frame + best_size));
}

bool PngCompressor::allocate(const PngPacking& packing) {
    release();
    rules_ = packing.rules;
    level_ = -1;
    if (packing.deflater == Deflater::isal) {
        assert(packing.deflate_level >= 0 && packing.deflate_level <= 1);  // the level buffer is sized for these
        isal_ = new (std::nothrow) IsalDeflater();  // zeros: no field that ISA-L reads is left undefined
        if (isal_ == nullptr) return false;
        isal_->level = packing.deflate_level;
        isal_->dirty_upper_halves = has_avx();
        return true;
    }
    compressor_ = libdeflate_alloc_compressor(packing.deflate_level);
    trial_ = packing.trial_level > 0 ? libdeflate_alloc_compressor(packing.trial_level) : nullptr;
    return compressor_ != nullptr && (packing.trial_level == 0 || trial_ != nullptr);
}

bool PngCompressor::allocate(int level) {
    assert(level >= 0 && level <= 9);
    const bool allocated = allocate(png_packing(level));
    level_ = level;
    return allocated;
}

void PngCompressor::release() {
    libdeflate_free_compressor(compressor_);
    libdeflate_free_compressor(trial_);
    delete isal_;
    compressor_ = nullptr;
    trial_ = nullptr;
    isal_ = nullptr;
}

#else

PngPacking png_packing(int level) { return {Deflater::libdeflate, level, 0}; }

PictureFile build_png(const PictureView&, std::span<uint8_t>, const PngCompressor&, std::span<uint8_t>) {
    return PictureFileError{PictureFileFault::encoder_failed, PictureFormat::png};
}

bool PngCompressor::allocate(const PngPacking& packing) {
    rules_ = packing.rules;
    level_ = -1;
    return true;  // nothing to allocate: every picture is refused
}

bool PngCompressor::allocate(int level) {
    level_ = level;
    return true;
}

void PngCompressor::release() {}

#endif

PngCompressor::~PngCompressor() { release(); }

PngCompressor::PngCompressor(PngCompressor&& other) noexcept
    : compressor_(std::exchange(other.compressor_, nullptr)), trial_(std::exchange(other.trial_, nullptr)),
      isal_(std::exchange(other.isal_, nullptr)), rules_(other.rules_), level_(other.level_) {}

PngCompressor& PngCompressor::operator=(PngCompressor&& other) noexcept {
    std::swap(compressor_, other.compressor_);
    std::swap(trial_, other.trial_);
    std::swap(isal_, other.isal_);
    std::swap(rules_, other.rules_);
    std::swap(level_, other.level_);
    return *this;
}
