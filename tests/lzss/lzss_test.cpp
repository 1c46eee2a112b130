// The block decoder, on each of its paths that this processor can run, against
// hand-written byte vectors for the format's corners, its bounds, and the plain
// ring decoder on every block of the sample discs and on random token streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "disc_layout.h"
#include "extract/archive_format.h"
#include "extract/workspace.h"
#include "lzss/lzss.h"
#include "lzss/lzss_encode.h"
#include "lzss/lzss_paths.h"
#include "support/bmp_reader.h"
#include "support/cannot_run.h"
#include "support/reference_lzss.h"
#include "support/sample_fixtures.h"
#include "lzss_encoder.h"
#include "testcard.h"
#include "lzss/lzss_test_cases.h"

using namespace lzss_test_cases;

namespace {

Bytes length_field(uint32_t length) {
    return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24)};
}

// The test's own buffers: compressed bytes, how many of them are delivered, and
// an output area with the decoder's zero lead in front of it. Each test runs on
// every decoder path.
class Decoder : public ::testing::TestWithParam<LzssPath> {
protected:
    void SetUp() override {
        if (!lzss_path_available(GetParam())) CANNOT_RUN_HERE(std::string("this processor has no ") + lzss_path_name(GetParam()));
    }
    static void SetUpTestSuite() {
        ASSERT_TRUE(input.allocate());
        ASSERT_TRUE(image.allocate());
        in_buf = input.data();
        image_buf = image.data();
    }
    static void TearDownTestSuite() {
        input.block.reset();
        image.block.reset();
    }
    int32_t decode_at(int32_t offset) const {
        return lzss_decode_on(GetParam(), {in_buf, static_cast<size_t>(in_len)}, offset, image.span());
    }

    // Places `block` at in_buf[offset], delivers `delivered` bytes (all of the
    // block by default) and decodes it over a stale image_buf.
    int32_t decode(const Bytes& block, int32_t offset = 0, int32_t delivered = -1) const {
        std::memset(in_buf, 0x99, IN_BUF_SIZE);
        if (!block.empty()) std::memcpy(in_buf + offset, block.data(), block.size());
        in_len = delivered >= 0 ? delivered : offset + static_cast<int32_t>(block.size());
        std::memset(image_buf, STALE, IMAGE_BUF_SIZE);
        return decode_at(offset);
    }
    static Bytes output(size_t n) { return Bytes(image_buf, image_buf + n); }
    void expect_same_as_reference(int32_t offset) const;

    static InputBuffer input;
    static ImageBuffer image;
    static uint8_t* in_buf;
    static uint8_t* image_buf;
    static int32_t in_len;
};

InputBuffer Decoder::input;

ImageBuffer Decoder::image;

uint8_t* Decoder::in_buf = nullptr;

uint8_t* Decoder::image_buf = nullptr;

int32_t Decoder::in_len = 0;

struct Vector {
    const char* name;
    Bytes block;
    Bytes expected;    // image_buf from index 0; the next byte must still be stale
    int32_t consumed;  // returned offset minus the block's start
};

TEST_P(Decoder, DecodesTheFormatsCorners) {
    const Bytes nineteen_literals = concat({{0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
                                            {0xFF, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10},
                                            {0x07, 0x11, 0x12, 0x13}});
    const Bytes one_to_nineteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const std::vector<Vector> vectors = {
        {"length 0 reads no flag byte", concat({length_field(0), {0x01, 0x41}, repeat(0, 64)}), {}, 4},
        {"negative length is like 0", concat({length_field(0x80000000u), {0x01, 0x41}, repeat(0, 64)}), {}, 4},
        {"reference to position 0", concat({length_field(5), {0x00, 0x00, 0x02}}), repeat(0, 5), 7},
        {"reference to the write position", concat({length_field(3), {0x00, 0xEE, 0xF0}}), repeat(0, 3), 7},
        {"reference across the ring's end", concat({length_field(18), {0x00, 0xFA, 0xFF}}), repeat(0, 18), 7},
        {"overlapping reference repeats one byte", concat({length_field(19), {0x01, 0x41, 0xEE, 0xFF}}),
         repeat(0x41, 19), 8},
        {"overlapping reference repeats two bytes", concat({length_field(8), {0x03, 0x41, 0x42, 0xEE, 0xF3}}),
         {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42}, 9},
        {"final reference copied whole", concat({length_field(5), {0x01, 0x41, 0xEE, 0xFF}}), repeat(0x41, 19), 8},
        {"length 1 and a reference of 18", concat({length_field(1), {0x00, 0x00, 0x0F}}), repeat(0, 18), 7},
        {"eight literals, no second flag byte",
         concat({length_field(8), {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, {0x01, 0x09}}), {1, 2, 3, 4, 5, 6, 7, 8}, 13},
        {"ninth literal after a second flag byte",
         concat({length_field(9), {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, {0x01, 0x09}}), {1, 2, 3, 4, 5, 6, 7, 8, 9}, 15},
        {"flag bits least significant first", concat({length_field(4), {0x02, 0x00, 0x00, 0x5A}}),
         {0x00, 0x00, 0x00, 0x5A}, 8},
        {"copy reads what it has just written", concat({length_field(22), nineteen_literals, {0x00, 0x00}}),
         concat({one_to_nineteen, {0x13, 0x13, 0x13}}), 28},
        {"copy source wraps past 4095", concat({length_field(23), nineteen_literals, {0xFE, 0xF1}}),
         concat({one_to_nineteen, {0x11, 0x12, 0x13, 0x11}}), 28},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(decode(v.block), v.consumed);
        EXPECT_EQ(output(v.expected.size()), v.expected);
        EXPECT_EQ(image_buf[v.expected.size()], STALE) << "wrote past the block's output";
    }
}

TEST_P(Decoder, ClearsTheRingForEveryBlock) {
    std::memset(in_buf, 0, IN_BUF_SIZE);
    const Bytes first = concat({length_field(3), {0x07, 0x58, 0x59, 0x5A}});
    const Bytes second = concat({length_field(3), {0x00, 0xEE, 0xF0}});
    std::memcpy(in_buf, first.data(), first.size());
    std::memcpy(in_buf + 2048, second.data(), second.size());
    in_len = 4096;
    EXPECT_EQ(decode_at(0), 8);
    EXPECT_EQ(output(3), (Bytes{0x58, 0x59, 0x5A}));
    EXPECT_EQ(decode_at(2048), 2048 + 7);
    EXPECT_EQ(output(3), (Bytes{0, 0, 0}));
}

TEST_P(Decoder, ShorterBlockLeavesTheEarlierBytesBeyondItsEnd) {
    std::memset(image_buf, STALE, IMAGE_BUF_SIZE);
    const Bytes longer = concat({length_field(6), {0x3F, 1, 2, 3, 4, 5, 6}});
    const Bytes shorter = concat({length_field(2), {0x03, 9, 9}});
    std::memcpy(in_buf, longer.data(), longer.size());
    in_len = static_cast<int32_t>(longer.size());
    decode_at(0);
    std::memcpy(in_buf, shorter.data(), shorter.size());
    in_len = static_cast<int32_t>(shorter.size());
    decode_at(0);
    EXPECT_EQ(output(7), (Bytes{9, 9, 3, 4, 5, 6, STALE}));
}

struct Fault {
    const char* name;
    Bytes block;
    int32_t offset;
    int32_t delivered;  // -1: all of the block
    int32_t verdict;
};

// An output of `references` copies of 18 bytes each under decoded length `length`.
Bytes long_block(uint32_t length, int references) {
    Bytes block = length_field(length);
    for (int i = 0; i < references; ++i) {
        if (i % 8 == 0) block.push_back(0x00);
        block.push_back(0x00);
        block.push_back(0x0F);
    }
    return block;
}

TEST_P(Decoder, StopsAtTheDeliveredBytesAndTheEndOfImageBuf) {
    const int32_t fits = IMAGE_BUF_SIZE / 18 * 18;  // 307188: the last reference ends inside
    const std::vector<Fault> faults = {
        {"header cut short", length_field(8), 0, 3, LZSS_TRUNCATED},
        {"block start past the delivered bytes", length_field(0), 4096, 100, LZSS_TRUNCATED},
        {"header that would end past in_buf", {}, IN_BUF_SIZE - 2, IN_BUF_SIZE, LZSS_TRUNCATED},
        {"flag byte missing", length_field(1), 0, -1, LZSS_TRUNCATED},
        {"literal missing", concat({length_field(1), {0x01}}), 0, -1, LZSS_TRUNCATED},
        {"reference cut in half", concat({length_field(3), {0x00, 0xEE}}), 0, -1, LZSS_TRUNCATED},
        {"eight literals, seven delivered", concat({length_field(8), {0xFF, 1, 2, 3, 4, 5, 6, 7}}), 0, -1,
         LZSS_TRUNCATED},
        {"length past image_buf", concat({length_field(IMAGE_BUF_SIZE + 1), {0x01, 0x41}}), 0, -1, LZSS_OVERFLOW},
        {"final reference past image_buf", long_block(IMAGE_BUF_SIZE, IMAGE_BUF_SIZE / 18 + 1), 0, -1, LZSS_OVERFLOW},
        {"output that just fits", long_block(fits, fits / 18), 0, -1,
         static_cast<int32_t>(long_block(fits, fits / 18).size())},
        {"length of exactly image_buf is no overflow", length_field(IMAGE_BUF_SIZE), 0, -1, LZSS_TRUNCATED},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(decode(f.block, f.offset, f.delivered), f.verdict);
    }
}

// A block written token by token, with the bytes that it decodes to worked out
// as it goes: a reference copies, one byte at a time, the output `distance`
// bytes back, which before the output's start is the window's zero.
class BlockWriter {
public:
    BlockWriter& literal(uint8_t byte) {
        flag(true);
        block_.push_back(byte);
        decoded_.push_back(byte);
        return *this;
    }
    BlockWriter& back(int32_t distance, int32_t count) {
        flag(false);
        const int32_t position = (4078 + static_cast<int32_t>(decoded_.size()) - distance) & 4095;
        block_.push_back(static_cast<uint8_t>(position));
        block_.push_back(static_cast<uint8_t>((position >> 4 & 0xF0) | (count - 3)));
        for (int32_t i = 0; i < count; ++i) {
            const auto from = static_cast<std::ptrdiff_t>(decoded_.size()) - distance;
            decoded_.push_back(from >= 0 ? decoded_[static_cast<size_t>(from)] : 0);
        }
        return *this;
    }
    // Groups of four literals and four references of assorted distances
    // (overlapping, near, into the empty window) and counts.
    BlockWriter& mixed_groups(int groups) {
        for (int g = 0; g < groups; ++g)
            literal(static_cast<uint8_t>(7 * g + 1)).back(1, 18).literal(static_cast<uint8_t>(g)).back(37, 3)
                .literal(0xC3).back(200, 16).literal(static_cast<uint8_t>(g >> 3)).back(4096, 18);
        return *this;
    }
    // Groups of eight references of 18 bytes, the most output a group can make.
    BlockWriter& longest_groups(int groups) {
        static constexpr int32_t DISTANCES[] = {1, 19, 300, 4096, 2, 33, 16, 1000};
        for (int g = 0; g < groups; ++g)
            for (const int32_t distance : DISTANCES) back(distance, 18);
        return *this;
    }
    BlockWriter& literals(int count) {
        for (int i = 0; i < count; ++i) literal(static_cast<uint8_t>(i * 37 + 11));
        return *this;
    }
    int32_t output() const { return static_cast<int32_t>(decoded_.size()); }
    // The block with decoded length `length` (the output so far by default).
    Bytes block(int32_t length = -1) const {
        Bytes all = length_field(static_cast<uint32_t>(length >= 0 ? length : output()));
        all.insert(all.end(), block_.begin(), block_.end());
        return all;
    }
    const Bytes& decoded() const { return decoded_; }

private:
    void flag(bool literal) {
        if (in_group_ == 8) {
            flag_at_ = block_.size();
            block_.push_back(0);
            in_group_ = 0;
        }
        if (literal) block_[flag_at_] |= static_cast<uint8_t>(1 << in_group_);
        ++in_group_;
    }
    Bytes block_, decoded_;
    size_t flag_at_ = 0;
    int in_group_ = 8;
};

// A block over buffers that end where its bounds are: `delivered` is all the
// input there is, and the output span ends `output_size` bytes after the zero
// lead.
struct Edge {
    std::string name;
    Bytes delivered;
    int32_t offset;
    int32_t output_size;
    int32_t verdict;  // the returned offset, or LZSS_TRUNCATED or LZSS_OVERFLOW
    Bytes decoded;    // what the output holds from index 0 when the block is read
};

Bytes cut(const Bytes& bytes, size_t size) { return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)}; }

// Each bound of the decoder met exactly, where the block is read, and missed by
// one byte, where it is refused: the end of the output and of the delivered
// bytes, by a literal, a reference, a flag byte and the length field, on the
// token-at-a-time tail alone and after the chunks of the fast phase.
std::vector<Edge> decoder_edges() {
    std::vector<Edge> edges;
    const auto read = [&](const std::string& name, const BlockWriter& w, int32_t length, int32_t output_size) {
        const Bytes block = w.block(length);
        edges.push_back({name, block, 0, output_size, static_cast<int32_t>(block.size()), w.decoded()});
    };
    const auto refused = [&](const std::string& name, Bytes delivered, int32_t output_size, int32_t verdict,
                             int32_t offset = 0) {
        edges.push_back({name, std::move(delivered), offset, output_size, verdict, {}});
    };

    // The end of the output, token at a time.
    BlockWriter forty;
    forty.literals(40);
    read("length of the whole output, its last byte a literal", forty, 40, 40);
    refused("length one byte past the output", forty.block(), 39, LZSS_OVERFLOW);
    BlockWriter past_length;
    past_length.literals(10).back(3, 18);  // begun at 10, under length 11: 17 bytes past it
    read("final reference running past the length to the output's end", past_length, 11, 28);
    refused("final reference one byte past the output", past_length.block(11), 27, LZSS_OVERFLOW);
    BlockWriter to_length;
    to_length.literals(5).back(5, 13);
    read("final reference ending at the length, which is the output's end", to_length, 18, 18);
    refused("final reference ending at the length, one byte past the output", to_length.block(18), 17, LZSS_OVERFLOW);

    // The end of the output after the fast phase's chunks.
    BlockWriter mixed;
    mixed.mixed_groups(70).literal(0x5A).back(5, 18);
    read("chunks, then a final reference to the output's end", mixed, mixed.output() - 17, mixed.output());
    refused("chunks, then a final reference one byte past the output", mixed.block(mixed.output() - 17),
            mixed.output() - 1, LZSS_OVERFLOW);
    // The chunks' moves write up to 32 bytes past their own output: with a
    // length of 144 k + 32 the last move ends at the output's end, and with one
    // byte less it would pass it.
    BlockWriter to_the_byte;
    to_the_byte.longest_groups(40).back(7, 18).back(3, 14);
    read("chunks of the longest groups whose moves end at the output's end", to_the_byte, 144 * 40 + 32, 144 * 40 + 32);
    BlockWriter one_short;
    one_short.longest_groups(40).back(7, 18).back(3, 13);
    read("chunks of the longest groups, the length one byte short of their moves", one_short, 144 * 40 + 31,
         144 * 40 + 31);
    BlockWriter literal_runs;
    literal_runs.literals(4000);
    read("literal runs to the output's end", literal_runs, 4000, 4000);
    refused("literal runs one byte past the output", literal_runs.block(), 3999, LZSS_OVERFLOW);

    // The end of the delivered bytes, token at a time.
    BlockWriter five;
    five.literals(5);
    read("last literal the last byte delivered", five, -1, 64);
    refused("last literal one byte past the delivered", cut(five.block(), five.block().size() - 1), 64, LZSS_TRUNCATED);
    BlockWriter reference;
    reference.literal(0x41).back(1, 5);
    read("last reference's second byte the last delivered", reference, -1, 64);
    refused("last reference's second byte one past the delivered", cut(reference.block(), reference.block().size() - 1),
            64, LZSS_TRUNCATED);
    BlockWriter eight;
    eight.literals(8);
    read("eighth token the last byte delivered: no flag byte after it", eight, -1, 64);
    BlockWriter nine;
    nine.literals(9);
    refused("ninth token's flag byte the last delivered", cut(nine.block(), nine.block().size() - 1), 64,
            LZSS_TRUNCATED);
    refused("ninth token's flag byte one past the delivered", cut(nine.block(), nine.block().size() - 2), 64,
            LZSS_TRUNCATED);
    Bytes empty_at_end = concat({repeat(0x99, 60), length_field(0)});
    edges.push_back({"length field the last four bytes delivered", empty_at_end, 60, 64, 64, {}});
    refused("length field one byte past the delivered", cut(empty_at_end, 63), 64, LZSS_TRUNCATED, 60);
    // As in SD.BIN, a block on a sector boundary after the one before.
    BlockWriter sprite_block;
    sprite_block.mixed_groups(20).literals(3);
    const Bytes placed = concat({repeat(0x99, 2048), sprite_block.block()});
    edges.push_back({"block at a sector boundary ending at the delivered end", placed, 2048, 4096,
                     static_cast<int32_t>(placed.size()), sprite_block.decoded()});
    refused("block at a sector boundary one byte past the delivered end", cut(placed, placed.size() - 1), 4096,
            LZSS_TRUNCATED, 2048);

    // The end of the delivered bytes after the chunks: a cut block whose
    // groups the fast phase reads up to the very last byte delivered.
    BlockWriter cut_groups;
    cut_groups.longest_groups(40);
    const Bytes claims_more = cut_groups.block(cut_groups.output() + 1000);
    refused("chunks read to the last byte delivered", claims_more, cut_groups.output() + 1000, LZSS_TRUNCATED);
    refused("chunks one byte short of a whole group delivered", cut(claims_more, claims_more.size() - 1),
            cut_groups.output() + 1000, LZSS_TRUNCATED);
    return edges;
}

using DecodeFunction = std::function<int32_t(std::span<const uint8_t>, int32_t, std::span<uint8_t>)>;

// Decodes each edge twice: over heap blocks that end exactly where the
// delivered bytes and the output end (a byte read or written past either is
// outside any allocation, which the sanitizer build reports), and with guard
// bytes after the output, which must stay as they were.
void expect_edges_hold(const DecodeFunction& decode) {
    constexpr size_t GUARD = 64;
    constexpr uint8_t GUARD_BYTE = 0xA5;
    for (const Edge& e : decoder_edges()) {
        SCOPED_TRACE(e.name);
        for (const bool guarded : {false, true}) {
            SCOPED_TRACE(guarded ? "guard bytes after the output" : "output at the end of its allocation");
            const Bytes delivered = e.delivered;  // an allocation of exactly its size
            const size_t size = static_cast<size_t>(e.output_size);
            Bytes area(LZSS_WINDOW_SIZE + size + (guarded ? GUARD : 0), 0);
            std::memset(area.data() + LZSS_WINDOW_SIZE, STALE, size);
            if (guarded) std::memset(area.data() + LZSS_WINDOW_SIZE + size, GUARD_BYTE, GUARD);
            const std::span<uint8_t> output(area.data() + LZSS_WINDOW_SIZE, size);
            EXPECT_EQ(decode(delivered, e.offset, output), e.verdict);
            if (e.verdict >= 0) {
                const auto end = output.begin() + static_cast<std::ptrdiff_t>(e.decoded.size());
                EXPECT_EQ(Bytes(output.begin(), end), e.decoded);
                if (e.decoded.size() < size) {
                    EXPECT_EQ(output[e.decoded.size()], STALE) << "wrote past the block's output";
                }
            }
            if (guarded) {
                EXPECT_EQ(std::count(area.end() - GUARD, area.end(), GUARD_BYTE), static_cast<std::ptrdiff_t>(GUARD))
                    << "wrote past the output";
            }
            EXPECT_EQ(std::count(area.begin(), area.begin() + LZSS_WINDOW_SIZE, 0), LZSS_WINDOW_SIZE)
                << "wrote into the zero lead";
        }
    }
}

TEST_P(Decoder, ReadsUpToEachEndAndRefusesOneBytePast) {
    const LzssPath path = GetParam();
    expect_edges_hold([path](std::span<const uint8_t> delivered, int32_t offset, std::span<uint8_t> output) {
        return lzss_decode_on(path, delivered, offset, output);
    });
}

// The plain ring decoder that the other tests hold every path to meets the
// same ends.
TEST(PlainRingDecoder, ReadsUpToEachEndAndRefusesOneBytePast) {
    expect_edges_hold([](std::span<const uint8_t> delivered, int32_t offset, std::span<uint8_t> output) {
        return reference_decode(delivered.data(), static_cast<int32_t>(delivered.size()), offset, output.data(),
                                static_cast<int32_t>(output.size()));
    });
}

// Holds the path under test to the plain ring decoder on one block in in_buf.
void Decoder::expect_same_as_reference(int32_t offset) const {
    static Bytes expected(IMAGE_BUF_SIZE);
    std::memcpy(expected.data(), image_buf, IMAGE_BUF_SIZE);
    const int32_t want = reference_decode(in_buf, in_len, offset, expected.data(), IMAGE_BUF_SIZE);
    const int32_t got = decode_at(offset);
    ASSERT_EQ(got, want);
    if (want >= 0) {
        ASSERT_EQ(0, std::memcmp(expected.data(), image_buf, IMAGE_BUF_SIZE));
    }
}

TEST_P(Decoder, MatchesThePlainRingDecoderOnEveryBlockOfTheSampleDiscs) {
    for (const CardStyle style : {CardStyle::realistic, CardStyle::flat}) {
        SCOPED_TRACE(style == CardStyle::realistic ? "realistic disc" : "flat disc");
        const std::filesystem::path disc = sample_disc(style);
        // Each picture member delivered whole, as the program reads it.
        for (const auto& [name, sectors, count] : {std::tuple{"EVEGRAPH.BIN", DISC_EVENT_SECTORS, DISC_EVENT_MEMBERS},
                                                   std::tuple{"FGTGRAPH.BIN", DISC_FIGHT_SECTORS, DISC_FIGHT_MEMBERS}}) {
            const Bytes archive = read_file(disc / name);
            size_t start = 0;
            for (int member = 0; member < count; ++member) {
                SCOPED_TRACE(std::string(name) + " member " + std::to_string(member));
                in_len = sectors[member] * SECTOR_SIZE;
                std::memcpy(in_buf, archive.data() + start, static_cast<size_t>(in_len));
                expect_same_as_reference(0);
                if (HasFatalFailure()) return;
                start += static_cast<size_t>(in_len);
            }
        }
        // The sprite blocks in the 102,400 bytes of SD.BIN that are read.
        const Bytes sprites = read_file(disc / "SD.BIN");
        in_len = 102400;
        std::memcpy(in_buf, sprites.data(), static_cast<size_t>(in_len));
        int32_t start = 0;
        for (int block = 0; block < SPRITE_BLOCK_COUNT; ++block) {
            SCOPED_TRACE("sprite block " + std::to_string(block));
            expect_same_as_reference(start);
            if (HasFatalFailure()) return;
            start = (decode_at(start) + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE;
        }
    }
}

// How a random token stream is drawn.
struct StreamKind {
    const char* name;
    unsigned literal_low, literal_high;  // the chance of a literal, in 256ths, drawn per stream
    int32_t near_back;                   // references this close behind (overlapping when shorter than their count)...
    int near_percent;                    // ...make this share of them,
    int recent_percent;                  // those within 400 bytes this share; the rest go anywhere in the ring
    int32_t max_length;
    int rounds;
};

// A block of decoded length `length` drawn as `kind` says (its final
// reference may run past `length`, as the format allows).
Bytes random_block(std::mt19937& random, const StreamKind& kind, int32_t length) {
    Bytes block = length_field(static_cast<uint32_t>(length));
    const unsigned literal_share = kind.literal_low + random() % (kind.literal_high - kind.literal_low + 1);
    int32_t count = 0;
    while (count < length) {
        uint8_t flags = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (random() % 256 < literal_share) flags |= static_cast<uint8_t>(1 << bit);
        block.push_back(flags);
        for (int bit = 0; bit < 8; ++bit) {
            if (flags >> bit & 1) {
                block.push_back(static_cast<uint8_t>(random()));
                ++count;
                continue;
            }
            const int roll = static_cast<int>(random() % 100);
            const int32_t back = roll < kind.near_percent ? 1 + static_cast<int32_t>(random() % kind.near_back)
                                 : roll < kind.near_percent + kind.recent_percent ? 1 + static_cast<int32_t>(random() % 400)
                                                                                 : static_cast<int32_t>(random() % 4096);
            const int32_t position = (4078 + count - back) & 4095;
            const int32_t n = static_cast<int32_t>(random() % 16);
            block.push_back(static_cast<uint8_t>(position));
            block.push_back(static_cast<uint8_t>((position >> 4 & 0xF0) | n));
            count += n + 3;
        }
    }
    return block;
}

TEST_P(Decoder, MatchesThePlainRingDecoderOnRandomTokens) {
    const StreamKind kinds[] = {
        {"any mix of literals and references", 0, 255, 40, 50, 0, 6000, 300},
        {"dense and mostly literals, as on real discs", 200, 240, 18, 30, 30, 80000, 30},
        {"flat runs of short periods", 0, 60, 4, 80, 10, 20000, 60},
    };
    std::mt19937 random(20261218);
    for (const StreamKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (int round = 0; round < kind.rounds; ++round) {
            SCOPED_TRACE(round);
            const auto length = static_cast<int32_t>(random() % static_cast<uint32_t>(kind.max_length));
            const auto offset = static_cast<int32_t>(random() % 64);
            const Bytes block = random_block(random, kind, length);
            std::memcpy(in_buf + offset, block.data(), block.size());
            // Mostly all of the block, or a byte or two short; now and then cut anywhere.
            const auto size = static_cast<int32_t>(block.size());
            const int32_t cut = round % 8 == 7 ? static_cast<int32_t>(random() % static_cast<uint32_t>(size))
                                               : static_cast<int32_t>(random() % 3);
            in_len = offset + size - cut;
            expect_same_as_reference(offset);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(DecodedLength, SignedLittleEndianAtAnyOffsetAndNothingWhenCut) {
    const uint8_t bytes[] = {0xAA, 0x78, 0x56, 0x34, 0x12, 0xFF};
    EXPECT_EQ(lzss_decoded_length(bytes, 1), 0x12345678);
    EXPECT_EQ(lzss_decoded_length(bytes, 2), static_cast<int32_t>(0xFF123456u));
    EXPECT_EQ(lzss_decoded_length(bytes, 3), std::nullopt);
    EXPECT_EQ(lzss_decoded_length(bytes, -1), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Decoder, ::testing::ValuesIn(LZSS_PATHS),
                         [](const ::testing::TestParamInfo<LzssPath>& info) { return std::string(lzss_path_name(info.param)); });

}  // namespace
