// The LZSS encoder of kadrix-pack and the test tools: the fewest bits,
// the old tokens kept, every block of the sample disc given back, and
// never linked into kadrix.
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

// ---- The encoder (lzss_encode.h).

// What a block's tokens add up to, read as the decoder reads them.
struct TokenTally {
    int32_t literals = 0;
    int32_t references = 0;
    int32_t decoded = 0;
    uint32_t bits() const { return 9u * static_cast<uint32_t>(literals) + 17u * static_cast<uint32_t>(references); }
};

TokenTally tally_tokens(const Bytes& block) {
    TokenTally tally;
    const int32_t length = *lzss_decoded_length(block, 0);
    size_t pos = 4;
    uint32_t flags = 0;
    while (tally.decoded < length) {
        if ((flags & 0xFF00) == 0) flags = block.at(pos++) | 0xFF00u;
        if (flags & 1) {
            ++tally.literals;
            ++tally.decoded;
            pos += 1;
        } else {
            ++tally.references;
            tally.decoded += (block.at(pos + 1) & 0x0F) + 3;
            pos += 2;
        }
        flags >>= 1;
    }
    return tally;
}

// Decodes `block` with the plain ring decoder; the bytes, or a failure when
// it does not end exactly at its last byte and at its decoded length.
Bytes decode_whole(const Bytes& block, size_t length) {
    Bytes out(length + 32, STALE);
    const int32_t end = reference_decode(block.data(), static_cast<int32_t>(block.size()), 0, out.data(),
                                         static_cast<int32_t>(out.size()));
    EXPECT_EQ(end, static_cast<int32_t>(block.size())) << "the block does not end at its last byte";
    EXPECT_EQ(out[length], STALE) << "a reference runs past the decoded length";
    out.resize(length);
    return out;
}

// The fewest bits any parse of `data` takes, by trying every distance of the
// window at every position.
uint32_t fewest_bits(const Bytes& data) {
    Bytes window(4096, 0);
    window.insert(window.end(), data.begin(), data.end());
    const size_t n = data.size();
    std::vector<uint32_t> bits(n + 1, 0);
    for (size_t k = n; k-- > 0;) {
        const size_t pos = 4096 + k;
        size_t longest = 0;
        for (size_t distance = 1; distance <= 4096; ++distance) {
            size_t count = 0;
            while (count < 18 && k + count < n && window[pos - distance + count] == window[pos + count]) ++count;
            longest = std::max(longest, count);
        }
        bits[k] = 9 + bits[k + 1];
        for (size_t count = 3; count <= longest; ++count) bits[k] = std::min(bits[k], 17 + bits[k + count]);
    }
    return bits[0];
}

// Inputs whose best parse a short search misses: matches only far back,
// behind many nearer decoys that share their first bytes; the window's zeros;
// runs that overlap themselves; and a window passed more than once.
std::vector<std::pair<const char*, Bytes>> encoder_cases() {
    std::mt19937 random(7);
    auto noise = [&](size_t n, unsigned alphabet) {
        Bytes bytes(n);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % alphabet);
        return bytes;
    };
    Bytes far = noise(300, 256);
    Bytes decoys;
    for (int i = 0; i < 150; ++i) decoys = concat({decoys, Bytes(far.begin(), far.begin() + 3), noise(16, 256)});
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"zeros from the window", repeat(0, 40)},
        {"a run overlapping itself", concat({Bytes{1, 2, 3}, repeat(7, 50), Bytes{1, 2, 3, 7, 7, 7}})},
        {"the only match 4,096 bytes back, behind decoys",
         concat({far, decoys, noise(4096 - 300 - decoys.size(), 256), far})},
        {"four symbols across two windows", noise(9000, 4)},
        {"sixteen symbols", noise(5000, 16)},
    };
}

TEST(Encoder, FindsTheFewestBitsAndDecodesExactly) {
    for (const auto& [name, data] : encoder_cases()) {
        SCOPED_TRACE(name);
        const Bytes block = lzss_encode_block(data);
        EXPECT_EQ(decode_whole(block, data.size()), data);
        EXPECT_EQ(tally_tokens(block).bits(), fewest_bits(data));
    }
    // A search of a few candidates (the test tools' encoder) misses the one
    // match behind the decoys: only the whole window finds it.
    const Bytes dense = encoder_cases()[4].second;
    EXPECT_LT(lzss_encode_block(dense).size(), lzss_encode(dense).size());
}

// The first token of `block` whose bytes reach past output index `changed`:
// the offset of its group's flag byte.
size_t group_of_token_reaching(const Bytes& block, int32_t changed) {
    size_t pos = 4, group = 4;
    int32_t decoded = 0;
    uint32_t flags = 0;
    for (;;) {
        if ((flags & 0xFF00) == 0) {
            group = pos;
            flags = block.at(pos++) | 0xFF00u;
        }
        const int32_t n = flags & 1 ? 1 : (block.at(pos + 1) & 0x0F) + 3;
        if (decoded + n > changed) return group;
        decoded += n;
        pos += flags & 1 ? 1 : 2;
        flags >>= 1;
    }
}

TEST(Encoder, KeepsTheOldTokensUpToTheFirstChangedByte) {
    std::mt19937 random(11);
    Bytes data(20000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random() % 6);
    const Bytes old_block = lzss_encode_block(data);
    for (const int32_t changed : {0, 1, 5000, 12345, 19999}) {
        SCOPED_TRACE(changed);
        Bytes edited = data;
        edited[static_cast<size_t>(changed)] ^= 0x80;
        const Bytes block = lzss_encode_block_from(edited, old_block, changed);
        EXPECT_EQ(decode_whole(block, edited.size()), edited);
        const size_t kept = group_of_token_reaching(old_block, changed);
        EXPECT_TRUE(std::equal(old_block.begin() + 4, old_block.begin() + static_cast<std::ptrdiff_t>(kept),
                               block.begin() + 4));
    }
    // Nothing changed: the old block itself. A longer picture: the old tokens, then the new bytes.
    EXPECT_EQ(lzss_encode_block_from(data, old_block, static_cast<int32_t>(data.size())), old_block);
    Bytes longer = concat({data, Bytes{9, 9, 9, 9}});
    EXPECT_EQ(decode_whole(lzss_encode_block_from(longer, old_block, static_cast<int32_t>(data.size())), longer.size()),
              longer);
}

TEST(Encoder, GivesEveryBlockOfTheSampleDiscBackWithinItsMember) {
    const std::filesystem::path disc = sample_disc(CardStyle::realistic);
    for (const auto& [name, sectors, count] : {std::tuple{"EVEGRAPH.BIN", EVENT_SECTORS, EVENT_COUNT},
                                               std::tuple{"FGTGRAPH.BIN", FIGHT_SECTORS, FIGHT_COUNT}}) {
        const Bytes archive = read_file(disc / name);
        size_t start = 0;
        for (int member = 0; member < count; ++member) {
            SCOPED_TRACE(std::string(name) + " member " + std::to_string(member));
            const auto size = static_cast<size_t>(sectors[member]) * SECTOR_SIZE;
            const Bytes block(archive.begin() + static_cast<std::ptrdiff_t>(start),
                              archive.begin() + static_cast<std::ptrdiff_t>(start + size));
            const auto length = static_cast<size_t>(*lzss_decoded_length(block, 0));
            Bytes data(length + 32);
            reference_decode(block.data(), static_cast<int32_t>(block.size()), 0, data.data(),
                             static_cast<int32_t>(data.size()));
            data.resize(length);
            const Bytes encoded = lzss_encode_block(data);
            ASSERT_LE(encoded.size(), size);
            ASSERT_EQ(decode_whole(encoded, length), data);
            start += size;
        }
    }
}

// kadrix only expands: no symbol of the encoder is linked into it.
TEST(Encoder, IsNotLinkedIntoKadrix) {
    FILE* listing = popen("nm -C " KADRIX_BIN " 2>/dev/null", "r");
    ASSERT_NE(listing, nullptr);
    std::string symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, listing)) symbols += line;
    ASSERT_EQ(pclose(listing), 0) << "nm could not read " KADRIX_BIN;
    ASSERT_NE(symbols.find("lzss_decode"), std::string::npos) << "kadrix has no symbols to look through";
    EXPECT_EQ(symbols.find("lzss_encode"), std::string::npos);
}

}  // namespace
