// The host's SHA-1 against the examples of FIPS 180: a message within one
// block, one that needs a second block for its length, and a million bytes
// given in pieces that straddle the 64-byte blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "host/sha1.h"

namespace {

std::string hex(const host::Sha1Digest& digest) {
    std::string text;
    char pair[3];
    for (const uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::string sha1_in_pieces(const std::string& message, size_t piece) {
    host::Sha1 sha1;
    for (size_t at = 0; at < message.size(); at += piece) {
        const size_t size = std::min(piece, message.size() - at);
        sha1.add(reinterpret_cast<const uint8_t*>(message.data() + at), size);
    }
    const std::optional<host::Sha1Digest> digest = sha1.digest();
    return digest ? hex(*digest) : "no digest";
}

TEST(Sha1, TakesTheDigestsOfTheFips180Examples) {
    const struct {
        const char* what;
        std::string message;
        const char* digest;
    } cases[] = {
        {"nothing", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"the 448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a million a's", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.what);
        // Whole, byte by byte, and in pieces that end inside a block.
        for (const size_t piece : {example.message.size() + 1, size_t(1), size_t(63), size_t(4097)})
            EXPECT_EQ(sha1_in_pieces(example.message, piece), example.digest) << "pieces of " << piece;
    }
}

}  // namespace
