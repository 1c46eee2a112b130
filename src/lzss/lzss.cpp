#include "lzss/lzss.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>

#include "lzss/lzss_paths.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define KADRIX_LZSS_X86 1
#include <immintrin.h>
#endif

// The ring is never kept as an array of its own. Output byte k is written at ring
// position (4078 + k) mod 4096, so ring position p, seen from output index k,
// holds output byte k - d with d = (4078 + k - p) mod 4096 (d = 0 meaning 4096).
// Where k - d is negative the block has not written p yet and the ring holds its
// initial zero: the LZSS_WINDOW_SIZE zero bytes in front of the output supply
// exactly that. A reference is therefore a copy from earlier in the output itself.
//
// Most of a block is decoded a chunk of groups at a time, in two phases. The
// first splits the chunk's groups, without a branch, into its literals (in
// order, in a buffer of their own) and a record per reference (its token and
// how many of the chunk's literals come before it). The second walks the
// references: for each, it copies the run of literals before it and then the
// reference, both with fixed-size moves. Flag bits then never steer a branch,
// which on dense blocks (mostly literals, mixed with references of every
// length) the processor could not predict. The last groups of a block, and
// those near the end of the delivered bytes, are decoded a token at a time.

namespace {

// The signed 32-bit length at the start of a block, least significant byte first.
int32_t block_length(const uint8_t* block) {
    return static_cast<int32_t>(static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                                static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24);
}

constexpr int32_t FIRST_WRITE_POSITION = 4078;
constexpr int32_t MIN_COUNT = 3;
constexpr int32_t WINDOW_SIZE = LZSS_WINDOW_SIZE;

constexpr int32_t GROUP_MAX_INPUT = 1 + 8 * 2;  // a flag byte and eight references
constexpr int32_t GROUP_MAX_OUTPUT = 8 * 18;    // eight references of 18 bytes
constexpr int32_t CHUNK_GROUPS = 32;
constexpr int32_t CHUNK_TOKENS = 8 * CHUNK_GROUPS;
// The moves write up to this many bytes past the chunk's output (a literal
// run is copied 32 bytes at a time, at least once; a reference as 32 bytes);
// the bytes past a token are overwritten by the tokens after it.
constexpr int32_t WRITE_SLOP = 32;

// One chunk, split. Both buffers have room for the 16-byte stores of the
// first phase and the 32-byte moves of the second past their last entry.
struct SplitChunk {
    alignas(32) uint8_t literals[CHUNK_TOKENS + 32];
    alignas(16) uint32_t references[CHUNK_TOKENS + 8];  // the layout is the path's own
    int32_t literal_count;
    int32_t reference_count;
};

// Distance back from output index `count` to ring position `ring_position`, 1 to 4096.
inline int32_t reference_distance(int32_t ring_position, int32_t count) {
    return ((FIRST_WRITE_POSITION + count - ring_position - 1) & (WINDOW_SIZE - 1)) + 1;
}

// ---- One token at a time, for the end of a block and of the delivered bytes.

// Copies a reference of `n` bytes that starts `distance` bytes back from out,
// writing exactly those n bytes.
inline void copy_reference_exact(uint8_t* out, int32_t distance, int32_t n) {
    const uint8_t* source = out - distance;
    if (distance >= n) {
        std::memcpy(out, source, static_cast<size_t>(n));
    } else if (distance == 1) {
        std::memset(out, *source, static_cast<size_t>(n));
    } else {
        // Overlapping: later bytes repeat what this copy has just written.
        for (int32_t i = 0; i < n; ++i) out[i] = source[i];
    }
}

// Decodes from the group that starts at in[pos], output index `count`, to the
// end of the block, testing every token against both ends.
int32_t decode_tokens(std::span<const uint8_t> delivered, int32_t pos, std::span<uint8_t> output, int32_t count,
                      int32_t length) {
    const uint8_t* const in = delivered.data();
    const auto limit = static_cast<int32_t>(delivered.size());
    uint8_t* const out = output.data();
    const auto output_size = static_cast<int32_t>(output.size());
    uint32_t flags = 0;  // flag byte below, one marker bit per unused flag bit above
    while (count < length) {
        if ((flags & 0xFF00) == 0) {
            if (pos >= limit) return LZSS_TRUNCATED;
            flags = in[pos++] | 0xFF00u;
        }
        if (flags & 1) {
            if (pos >= limit) return LZSS_TRUNCATED;
            out[count++] = in[pos++];
        } else {
            if (limit - pos < 2) return LZSS_TRUNCATED;
            const int32_t b0 = in[pos];
            const int32_t b1 = in[pos + 1];
            pos += 2;
            const int32_t n = (b1 & 0x0F) + MIN_COUNT;
            if (n > output_size - count) return LZSS_OVERFLOW;
            copy_reference_exact(out + count, reference_distance(b0 | (b1 & 0xF0) << 4, count), n);
            count += n;
        }
        flags >>= 1;
    }
    return pos;
}

// ---- The portable path. A reference's record: its token bytes B0 | B1 << 8,
// and the chunk's literals before it << 16.

// Splits `groups` groups from in[pos]; returns the offset after them.
int32_t split_groups_portable(const uint8_t* in, int32_t pos, int32_t groups, SplitChunk& chunk) {
    int32_t literals = 0, references = 0;
    for (int32_t group = 0; group < groups; ++group) {
        uint32_t flags = in[pos++];
        for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
            // Both stores happen; the flag bit only decides which of them counts.
            const auto literal = static_cast<int32_t>(flags & 1);
            chunk.literals[literals] = in[pos];
            chunk.references[references] =
                in[pos] | static_cast<uint32_t>(in[pos + 1]) << 8 | static_cast<uint32_t>(literals) << 16;
            literals += literal;
            references += literal ^ 1;
            pos += 2 - literal;
        }
    }
    chunk.literal_count = literals;
    chunk.reference_count = references;
    return pos;
}

// Copies `run` literals from `literal` to target in 32-byte moves.
inline void copy_literals(uint8_t* target, const uint8_t* literal, uint32_t run) {
    uint32_t i = 0;
    do {  // at least once: most runs are short, and one move is cheaper than a test
        std::memcpy(target + i, literal + i, 32);
        i += 32;
    } while (i < run);
}

// out[i] = source[i % d] for i < 18, for distances under 16.
constexpr auto PERIODIC_INDEX = [] {
    std::array<std::array<uint8_t, 18>, 16> table{};
    for (int d = 1; d < 16; ++d)
        for (int i = 0; i < 18; ++i) table[d][i] = static_cast<uint8_t>(i % d);
    return table;
}();

// Copies the reference of `record` to target (output index `count`), writing
// 18 bytes; returns its count.
inline int32_t copy_reference_portable(uint8_t* target, int32_t count, uint32_t record) {
    const auto ring_position = static_cast<int32_t>((record & 0xFF) | (record >> 4 & 0xF00));
    const int32_t distance = reference_distance(ring_position, count);
    const uint8_t* const source = target - distance;
    if (distance >= 16) {
        std::memcpy(target, source, 16);
        target[16] = source[16];  // source[16] is target[0] at distance 16, so after the move
        target[17] = source[17];
    } else {
        for (int i = 0; i < 18; ++i) target[i] = source[PERIODIC_INDEX[distance][i]];
    }
    return static_cast<int32_t>(record >> 8 & 0x0F) + MIN_COUNT;
}

int32_t expand_chunk_portable(const SplitChunk& chunk, uint8_t* out, int32_t count) {
    const uint8_t* literal = chunk.literals;
    for (int32_t r = 0; r < chunk.reference_count; ++r) {
        const uint32_t record = chunk.references[r];
        const uint8_t* const run_end = chunk.literals + (record >> 16);
        const auto run = static_cast<int32_t>(run_end - literal);
        copy_literals(out + count, literal, static_cast<uint32_t>(run));
        literal = run_end;
        count += run;
        count += copy_reference_portable(out + count, count, record);
    }
    const auto run = static_cast<int32_t>(chunk.literals + chunk.literal_count - literal);
    copy_literals(out + count, literal, static_cast<uint32_t>(run));
    return count + run;
}

// ---- The x86 paths: SSSE3 byte shuffles, and with AVX2 32-byte moves.

#ifdef KADRIX_LZSS_X86

constexpr uint8_t SHUFFLE_ZERO = 0x80;  // a shuffle index that gives 0

// What a flag byte makes of the 16 bytes after it: the shuffle that gathers its
// literals, the one that gathers its references' byte pairs, and for each
// reference the literals before it in the group.
struct GroupSplit {
    alignas(16) uint8_t literal_shuffle[16];
    alignas(16) uint8_t reference_shuffle[16];
    uint8_t literals_before[8];
    uint8_t literal_count;
};

constexpr auto GROUP_SPLITS = [] {
    std::array<GroupSplit, 256> table{};
    for (int flags = 0; flags < 256; ++flags) {
        GroupSplit& split = table[flags];
        std::fill(std::begin(split.literal_shuffle), std::end(split.literal_shuffle), SHUFFLE_ZERO);
        std::fill(std::begin(split.reference_shuffle), std::end(split.reference_shuffle), SHUFFLE_ZERO);
        int at = 0, literals = 0, references = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (flags >> bit & 1) {
                split.literal_shuffle[literals++] = static_cast<uint8_t>(at++);
            } else {
                split.reference_shuffle[2 * references] = static_cast<uint8_t>(at++);
                split.reference_shuffle[2 * references + 1] = static_cast<uint8_t>(at++);
                split.literals_before[references++] = static_cast<uint8_t>(literals);
            }
        }
        split.literal_count = static_cast<uint8_t>(literals);
    }
    return table;
}();

// Bytes from one flag byte to the next: the flag byte, and two for each
// reference of its group but one for each literal. A table of its own, as the
// next group's address is the first phase's longest chain.
constexpr auto GROUP_ADVANCE = [] {
    std::array<uint8_t, 256> table{};
    for (int flags = 0; flags < 256; ++flags)
        table[flags] = static_cast<uint8_t>(GROUP_MAX_INPUT - std::popcount(static_cast<unsigned>(flags)));
    return table;
}();

// How a reference at distance d is copied: as 32 bytes, `first` and `second`,
// shuffled out of two 16-byte loads a and b (only the reference's own bytes,
// up to 18, need be right). Neither load reaches the reference's own place:
// a holds the 16 bytes from d back (from 16 back when d is under 16), b the 16
// bytes before the reference (from d - 16 back when d is over 32). So no load
// waits on the moves that have just written past the output, whose bytes are
// never wanted; and on the AVX2 path a load of bytes written moments before
// mostly finds them inside one 32-byte move, which the processor hands on to
// the load before it reaches memory. Under distance 16 the copy repeats the d
// bytes before it, byte i being out[(i % d) - d], so that overlapping
// references need no loop. Entries are for min(d, 33); a is loaded from
// d + a_back back, b from d + b_back back.
struct ReferenceCopy {
    alignas(16) uint8_t first_from_a[16];
    alignas(16) uint8_t second_from_a[16];
    alignas(16) uint8_t second_from_b[16];
    int8_t a_back;
    int8_t b_back;
};

constexpr int32_t COPY_ENTRIES = 33;

constexpr auto REFERENCE_COPIES = [] {
    std::array<ReferenceCopy, COPY_ENTRIES + 1> table{};
    for (int d = 1; d <= COPY_ENTRIES; ++d) {
        ReferenceCopy& copy = table[d];
        const int a_from = std::max(d, 16);       // a holds the bytes a_from back from target on
        const int b_from = std::max(d, 32) - 16;  // b those b_from back
        copy.a_back = static_cast<int8_t>(a_from - d);
        copy.b_back = static_cast<int8_t>(b_from - d);
        for (int i = 0; i < 16; ++i) {
            copy.first_from_a[i] = static_cast<uint8_t>(a_from - d + (d < 16 ? i % d : i));
            copy.second_from_a[i] = SHUFFLE_ZERO;
            copy.second_from_b[i] = SHUFFLE_ZERO;
        }
        for (int i = 0; i < 2; ++i) {  // bytes 16 and 17
            const int k = 16 + i;
            if (d < 16)
                copy.second_from_a[i] = static_cast<uint8_t>(a_from - d + k % d);
            else if (k < d)  // a byte from before target
                copy.second_from_b[i] = static_cast<uint8_t>(b_from - d + k);
            else  // a byte that this copy writes itself, at k - d
                copy.second_from_a[i] = static_cast<uint8_t>(a_from - d + k - d);
        }
    }
    return table;
}();

// The record of a reference on the x86 paths: bits 0-11 give
// (4077 - ring position) mod 4096, so that the distance at output index k is
// ((k + those bits) mod 4096) + 1; bits 12-15 the count minus 3; bits 16-31 the
// chunk's literals before it.
__attribute__((target("ssse3"))) inline __m128i reference_records_low(__m128i tokens) {
    const __m128i ring_position = _mm_or_si128(_mm_and_si128(tokens, _mm_set1_epi16(0x00FF)),
                                               _mm_and_si128(_mm_srli_epi16(tokens, 4), _mm_set1_epi16(0x0F00)));
    const __m128i bias = _mm_and_si128(_mm_sub_epi16(_mm_set1_epi16(FIRST_WRITE_POSITION - 1), ring_position),
                                       _mm_set1_epi16(WINDOW_SIZE - 1));
    return _mm_or_si128(bias, _mm_and_si128(_mm_slli_epi16(tokens, 4), _mm_set1_epi16(static_cast<int16_t>(0xF000))));
}

__attribute__((target("ssse3"))) inline __m128i load16(const void* at) {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

__attribute__((target("ssse3"))) inline __m128i load_pattern(const uint8_t* pattern) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
}

__attribute__((target("ssse3"))) inline void store16(void* at, __m128i bytes) {
    _mm_storeu_si128(static_cast<__m128i*>(at), bytes);
}

// Splits `groups` groups from in[pos]; returns the offset after them. Taken
// whole into the function of each path, so that the AVX2 path's copy is
// encoded with three operands and needs none of the register copies that the
// two-operand SSSE3 encoding makes.
__attribute__((target("ssse3"), always_inline)) inline int32_t split_groups_x86(const uint8_t* in, int32_t pos,
                                                                                int32_t groups, SplitChunk& chunk) {
    uint32_t literals = 0, references = 0;  // unsigned: nothing to widen on the way to an address
    const uint8_t* group = in + pos;
    for (int32_t g = 0; g < groups; ++g) {
        const uint32_t flags = *group;
        const GroupSplit& split = GROUP_SPLITS[flags];
        const __m128i tokens = load16(group + 1);
        group += GROUP_ADVANCE[flags];
        store16(chunk.literals + literals, _mm_shuffle_epi8(tokens, load_pattern(split.literal_shuffle)));
        const __m128i low = reference_records_low(_mm_shuffle_epi8(tokens, load_pattern(split.reference_shuffle)));
        const __m128i high = _mm_add_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(split.literals_before)), _mm_setzero_si128()),
            _mm_set1_epi16(static_cast<int16_t>(literals)));
        store16(chunk.references + references, _mm_unpacklo_epi16(low, high));
        store16(chunk.references + references + 4, _mm_unpackhi_epi16(low, high));
        literals += split.literal_count;
        references += 8u - split.literal_count;
    }
    chunk.literal_count = static_cast<int32_t>(literals);
    chunk.reference_count = static_cast<int32_t>(references);
    return static_cast<int32_t>(group - in);
}

__attribute__((target("ssse3"))) int32_t split_groups_ssse3(const uint8_t* in, int32_t pos, int32_t groups,
                                                            SplitChunk& chunk) {
    return split_groups_x86(in, pos, groups, chunk);
}

__attribute__((target("avx2"))) int32_t split_groups_avx2(const uint8_t* in, int32_t pos, int32_t groups,
                                                          SplitChunk& chunk) {
    return split_groups_x86(in, pos, groups, chunk);
}

// The 32 bytes that copy the reference of `record` to target (output index `count`).
struct ReferenceBytes {
    __m128i first;
    __m128i second;
};

__attribute__((target("ssse3"))) inline ReferenceBytes reference_bytes(const uint8_t* target, uint32_t count,
                                                                        uint32_t record) {
    // Unsigned, so that nothing needs widening on the way to an address.
    const uint32_t distance = ((count + (record & 0xFFF)) & (WINDOW_SIZE - 1)) + 1;
    const ReferenceCopy& copy = REFERENCE_COPIES[std::min(distance, static_cast<uint32_t>(COPY_ENTRIES))];
    const uint8_t* const source = target - distance;
    const __m128i a = load16(source - copy.a_back);
    const __m128i b = load16(source - copy.b_back);
    return {_mm_shuffle_epi8(a, load_pattern(copy.first_from_a)),
            _mm_or_si128(_mm_shuffle_epi8(a, load_pattern(copy.second_from_a)),
                         _mm_shuffle_epi8(b, load_pattern(copy.second_from_b)))};
}

inline uint32_t record_count(uint32_t record) { return (record >> 12 & 0x0F) + MIN_COUNT; }

__attribute__((target("ssse3"))) int32_t expand_chunk_ssse3(const SplitChunk& chunk, uint8_t* out, int32_t count) {
    const uint8_t* literal = chunk.literals;
    uint8_t* target = out + count;
    auto position = static_cast<uint32_t>(count);
    const uint32_t* const end = chunk.references + chunk.reference_count;
    for (const uint32_t* reference = chunk.references; reference < end; ++reference) {
        const uint32_t record = *reference;
        const uint8_t* const run_end = chunk.literals + (record >> 16);
        const auto run = static_cast<uint32_t>(run_end - literal);
        copy_literals(target, literal, run);
        literal = run_end;
        target += run;
        position += run;
        const ReferenceBytes bytes = reference_bytes(target, position, record);
        store16(target, bytes.first);
        store16(target + 16, bytes.second);
        const uint32_t n = record_count(record);
        target += n;
        position += n;
    }
    const auto run = static_cast<uint32_t>(chunk.literals + chunk.literal_count - literal);
    copy_literals(target, literal, run);
    return static_cast<int32_t>(position + run);
}

// The same with every 32 bytes written by one move (see ReferenceCopy).
__attribute__((target("avx2"))) inline void copy_literals_avx2(uint8_t* target, const uint8_t* literal, uint32_t run) {
    uint32_t i = 0;
    do {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(literal + i)));
        i += 32;
    } while (i < run);
}

__attribute__((target("avx2"))) int32_t expand_chunk_avx2(const SplitChunk& chunk, uint8_t* out, int32_t count) {
    const uint8_t* literal = chunk.literals;
    uint8_t* target = out + count;
    auto position = static_cast<uint32_t>(count);
    const uint32_t* const end = chunk.references + chunk.reference_count;
    for (const uint32_t* reference = chunk.references; reference < end; ++reference) {
        const uint32_t record = *reference;
        const uint8_t* const run_end = chunk.literals + (record >> 16);
        const auto run = static_cast<uint32_t>(run_end - literal);
        copy_literals_avx2(target, literal, run);
        literal = run_end;
        target += run;
        position += run;
        const ReferenceBytes bytes = reference_bytes(target, position, record);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), _mm256_set_m128i(bytes.second, bytes.first));
        const uint32_t n = record_count(record);
        target += n;
        position += n;
    }
    const auto run = static_cast<uint32_t>(chunk.literals + chunk.literal_count - literal);
    copy_literals_avx2(target, literal, run);
    return static_cast<int32_t>(position + run);
}

#endif

using SplitGroups = int32_t (*)(const uint8_t* in, int32_t pos, int32_t groups, SplitChunk& chunk);
using ExpandChunk = int32_t (*)(const SplitChunk& chunk, uint8_t* out, int32_t count);

int32_t decode_block(std::span<const uint8_t> delivered, int32_t offset, std::span<uint8_t> output, SplitGroups split,
                     ExpandChunk expand) {
    const auto limit = static_cast<int32_t>(delivered.size());
    if (offset < 0 || offset > limit - 4) return LZSS_TRUNCATED;
    const int32_t length = block_length(delivered.data() + offset);
    // Every one of the L bytes is written, so a larger L cannot fit.
    if (length > static_cast<int32_t>(output.size())) return LZSS_OVERFLOW;

    int32_t pos = offset + 4;
    if (length <= 0) return pos;  // nothing to decode, not even a flag byte to read
    int32_t count = 0;
    SplitChunk chunk{};  // zeroed, so that no move ever copies an undefined byte
    for (;;) {
        // Whole groups that cannot reach the decoded length nor read past the
        // delivered bytes, however their tokens turn out.
        const int32_t groups =
            std::min({CHUNK_GROUPS, (length - count - WRITE_SLOP) / GROUP_MAX_OUTPUT, (limit - pos) / GROUP_MAX_INPUT});
        if (groups <= 0) break;
        pos = split(delivered.data(), pos, groups, chunk);
        count = expand(chunk, output.data(), count);
    }
    return decode_tokens(delivered, pos, output, count, length);
}

}  // namespace

std::optional<int32_t> lzss_decoded_length(std::span<const uint8_t> delivered, int32_t offset) {
    if (offset < 0 || offset > static_cast<int32_t>(delivered.size()) - 4) return std::nullopt;
    return block_length(delivered.data() + offset);
}

const char* lzss_path_name(LzssPath path) {
    switch (path) {
        case LzssPath::ssse3:
            return "ssse3";
        case LzssPath::avx2:
            return "avx2";
        default:
            return "portable";
    }
}

bool lzss_path_available(LzssPath path) {
#ifdef KADRIX_LZSS_X86
    // The compiler's runtime reads the processor's features once, at start-up
    // (including whether the system saves the AVX registers); the decoder keeps
    // no state of its own.
    if (path == LzssPath::ssse3) return __builtin_cpu_supports("ssse3");
    if (path == LzssPath::avx2) return __builtin_cpu_supports("avx2");
#endif
    return path == LzssPath::portable;
}

LzssPath lzss_best_path() {
    for (const LzssPath path : {LzssPath::avx2, LzssPath::ssse3})
        if (lzss_path_available(path)) return path;
    return LzssPath::portable;
}

int32_t lzss_decode_on(LzssPath path, std::span<const uint8_t> delivered, int32_t offset, std::span<uint8_t> output) {
    if (!lzss_path_available(path)) path = LzssPath::portable;
    switch (path) {
#ifdef KADRIX_LZSS_X86
        case LzssPath::avx2:
            return decode_block(delivered, offset, output, split_groups_avx2, expand_chunk_avx2);
        case LzssPath::ssse3:
            return decode_block(delivered, offset, output, split_groups_ssse3, expand_chunk_ssse3);
#endif
        default:
            return decode_block(delivered, offset, output, split_groups_portable, expand_chunk_portable);
    }
}

int32_t lzss_decode(std::span<const uint8_t> delivered, int32_t offset, std::span<uint8_t> output) {
    return lzss_decode_on(lzss_best_path(), delivered, offset, output);
}
