#include "output/png.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "output/png_packing.h"

#ifdef KADRIX_HAVE_PNG
#include <libdeflate.h>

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

// A filtered byte read as signed, without its sign. Their sum over a row is
// the usual measure of how well it will pack.
uint32_t magnitude(uint8_t byte) {
    const auto value = static_cast<int8_t>(byte);
    return static_cast<uint32_t>(value < 0 ? -value : value);
}

uint32_t signed_sum(const uint8_t* bytes, int32_t length) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum += magnitude(bytes[i]);
    return sum;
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

void filter_png_rows(const PictureView& picture, FilterRule rule, uint8_t* out) {
    assert(row_bytes(picture) <= LONGEST_ROW);
    filter_rows(picture, rule, out);
}

PngPacking png_packing(int level) {
    assert(level >= 0 && level <= 9);
    // libdeflate's levels 1 to 12 spread over 1 to 9: its fastest at 1, its
    // default (6) at 4, and at 9 its slowest, the near-optimal parsing that
    // level 9 is asked for: the one that packs tighter than optipng. Its
    // lazy levels 2 and 4 (our 2 and 3) pack the photo pictures tighter than
    // its greedy level 1 but not the test cards (scripts/bench-png sweep).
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
    // Level 9 ranks its rules by libdeflate's last lazy level, which orders
    // them nearly as its slowest does on the test cards and on flat and noisy
    // pictures alike, and spends that slowest packing on the winner alone
    // (scripts/bench-png sweep).
    return {DEFLATE_LEVEL[level], rules, level < 9 ? 0 : TRIAL_LEVEL};
}

PictureFile build_png_packed(const PictureView& picture, std::span<uint8_t> file, libdeflate_compressor* compressor,
                             uint32_t rules, std::span<uint8_t> work, libdeflate_compressor* trial) {
    if (compressor == nullptr || rules == 0 || picture.width <= 0 || picture.height <= 0 ||
        (picture.colours != 256 && picture.colours != 16) || row_bytes(picture) > LONGEST_ROW)
        return PictureFileError{PictureFileFault::encoder_failed, PictureFormat::png};
    const size_t rows_size = static_cast<size_t>(picture.height) * static_cast<size_t>(row_bytes(picture) + 1);
    const size_t packed_room = libdeflate_zlib_compress_bound(compressor, rows_size);
    if (rows_size > work.size() || packed_room > work.size() - rows_size)
        return PictureFileError{PictureFileFault::work_area_too_small, PictureFormat::png, 0, work.size()};
    uint8_t* const packed = work.data() + rows_size;
    const size_t palette_bytes = static_cast<size_t>(3 * picture.colours);
    const size_t frame = FIXED_BYTES + palette_bytes;
    // The IDAT chunk's data follows the signature, IHDR, PLTE and its own length and type.
    const size_t idat_at = sizeof SIGNATURE + CHUNK_FRAME + IHDR_DATA + CHUNK_FRAME + palette_bytes;
    const size_t room = file.size() < frame ? 0 : file.size() - frame;
    if (trial != nullptr && (rules & (rules - 1)) != 0) rules = ranked_first(picture, trial, rules, work, packed, packed_room);
    size_t best_size = 0;   // of the stream in the file so far; 0: none yet
    size_t least_size = 0;  // of the smallest stream, whether it fitted or not
    for (int rule = 0; rule < FILTER_RULE_COUNT; ++rule) {
        if ((rules & (1u << rule)) == 0) continue;
        filter_rows(picture, static_cast<FilterRule>(rule), work.data());
        const size_t size = libdeflate_zlib_compress(compressor, work.data(), rows_size, packed, packed_room);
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

bool PngCompressor::allocate(int level) {
    assert(level >= 0 && level <= 9);
    libdeflate_free_compressor(compressor_);
    libdeflate_free_compressor(trial_);
    const PngPacking packing = png_packing(level);
    compressor_ = libdeflate_alloc_compressor(packing.deflate_level);
    trial_ = packing.trial_level > 0 ? libdeflate_alloc_compressor(packing.trial_level) : nullptr;
    level_ = level;
    return compressor_ != nullptr && (packing.trial_level == 0 || trial_ != nullptr);
}

PngCompressor::~PngCompressor() {
    libdeflate_free_compressor(compressor_);
    libdeflate_free_compressor(trial_);
}

#else

PngPacking png_packing(int level) { return {level, 0}; }

PictureFile build_png_packed(const PictureView&, std::span<uint8_t>, libdeflate_compressor*, uint32_t, std::span<uint8_t>,
                             libdeflate_compressor*) {
    return PictureFileError{PictureFileFault::encoder_failed, PictureFormat::png};
}

bool PngCompressor::allocate(int level) {
    level_ = level;
    return true;  // nothing to allocate: every picture is refused
}

PngCompressor::~PngCompressor() = default;

#endif

PngCompressor::PngCompressor(PngCompressor&& other) noexcept
    : compressor_(std::exchange(other.compressor_, nullptr)), trial_(std::exchange(other.trial_, nullptr)),
      level_(other.level_) {}

PngCompressor& PngCompressor::operator=(PngCompressor&& other) noexcept {
    std::swap(compressor_, other.compressor_);
    std::swap(trial_, other.trial_);
    std::swap(level_, other.level_);
    return *this;
}

PictureFile build_png(const PictureView& picture, std::span<uint8_t> file, const PngCompressor& compressor,
                      std::span<uint8_t> work) {
    return build_png_packed(picture, file, compressor.get(), png_packing(compressor.level()).rules, work, compressor.trial());
}
