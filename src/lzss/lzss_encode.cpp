#include "lzss/lzss_encode.h"

#include <algorithm>
#include <limits>

#include "lzss/lzss.h"

namespace {

constexpr int32_t WINDOW = LZSS_WINDOW_SIZE;
constexpr int32_t FIRST_WRITE_POSITION = 4078;
constexpr int32_t MIN_COUNT = 3;
constexpr int32_t MAX_COUNT = 18;
constexpr uint32_t LITERAL_BITS = 9;
constexpr uint32_t REFERENCE_BITS = 17;
constexpr int32_t HASH_BITS = 16;

// One token as the decoder reads it.
struct Token {
    bool literal;
    uint8_t b0;  // the literal, or the reference's first byte
    uint8_t b1;  // the reference's second byte
};

// Appends tokens in groups of eight behind one flag byte each.
class TokenWriter {
public:
    explicit TokenWriter(std::vector<uint8_t>& out) : out_(out) {}

    void write(const Token& token) {
        if (tokens_ == 0) {
            flag_at_ = out_.size();
            out_.push_back(0);
        }
        if (token.literal) {
            out_[flag_at_] |= static_cast<uint8_t>(1u << tokens_);
            out_.push_back(token.b0);
        } else {
            out_.push_back(token.b0);
            out_.push_back(token.b1);
        }
        tokens_ = (tokens_ + 1) & 7;
    }

private:
    std::vector<uint8_t>& out_;
    size_t flag_at_ = 0;
    int tokens_ = 0;
};

Token reference_token(int32_t source, int32_t count) {
    // Buffer index `source` is output index source - WINDOW, at ring position
    // (4078 + that index) mod 4096; the window's zeros sit in front.
    const int32_t ring_position = (FIRST_WRITE_POSITION + source - WINDOW) & (WINDOW - 1);
    return {false, static_cast<uint8_t>(ring_position & 0xFF),
            static_cast<uint8_t>((ring_position >> 4 & 0xF0) | (count - MIN_COUNT))};
}

uint32_t hash_of(uint32_t key) { return (key * 2654435761u) >> (32 - HASH_BITS); }
uint32_t hash3(const uint8_t* p) { return hash_of(static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]); }
uint32_t hash4(const uint8_t* p) {
    return hash_of(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                   static_cast<uint32_t>(p[2]) << 8 | p[3]) ^ 1u;
}

// The positions before the current one, chained by the hash of their first
// `length` bytes.
struct HashChains {
    std::vector<int32_t> head;
    std::vector<int32_t> previous;
    HashChains(size_t positions) : head(size_t{1} << HASH_BITS, -1), previous(positions, -1) {}
    void insert(uint32_t hash, int32_t pos) {
        previous[static_cast<size_t>(pos)] = head[hash];
        head[hash] = pos;
    }
};

// The window with the data behind its zeros, and for every position the
// longest match the window holds (up to 18, never past the end) and where it
// starts. Matches of four bytes or more are found on the chains of 4-byte
// hashes, which are far shorter than those of 3 bytes in a picture's
// textures; only where none is found is one of three looked for, and the
// first that the 3-byte chain gives serves as well as any.
class MatchFinder {
public:
    explicit MatchFinder(std::span<const uint8_t> data)
        : buffer_(static_cast<size_t>(WINDOW) + data.size(), 0), three_(buffer_.size()), four_(buffer_.size()) {
        std::copy(data.begin(), data.end(), buffer_.begin() + WINDOW);
        // Every zero of the window gives the same bytes; only the last 18 can
        // run on into the data, so they stand for all of them.
        for (int32_t pos = WINDOW - MAX_COUNT; pos < WINDOW; ++pos) insert(pos);
    }

    int32_t end() const { return static_cast<int32_t>(buffer_.size()); }

    void insert(int32_t pos) {
        const uint8_t* const at = buffer_.data() + pos;
        if (pos + 3 <= end()) three_.insert(hash3(at), pos);
        if (pos + 4 <= end()) four_.insert(hash4(at), pos);
    }

    // The longest match at buffer index `pos` (inserted after this call):
    // its count, 0 when under 3, and its source.
    std::pair<int32_t, int32_t> longest(int32_t pos) const {
        const int32_t limit = std::min(MAX_COUNT, end() - pos);
        if (limit < MIN_COUNT) return {0, 0};
        const uint8_t* const here = buffer_.data() + pos;
        int32_t best = 0, best_source = 0;
        if (limit >= 4) {
            for (int32_t candidate = four_.head[hash4(here)]; candidate >= 0 && pos - candidate <= WINDOW;
                 candidate = four_.previous[static_cast<size_t>(candidate)]) {
                const uint8_t* const there = buffer_.data() + candidate;
                // Only a candidate that matches at the best count so far can be longer.
                if (there[best] != here[best]) continue;
                int32_t n = 0;
                while (n < limit && there[n] == here[n]) ++n;
                if (n > best) {
                    best = n;
                    best_source = candidate;
                    if (n == limit) break;
                }
            }
        }
        if (best >= MIN_COUNT) return {best, best_source};
        for (int32_t candidate = three_.head[hash3(here)]; candidate >= 0 && pos - candidate <= WINDOW;
             candidate = three_.previous[static_cast<size_t>(candidate)]) {
            const uint8_t* const there = buffer_.data() + candidate;
            if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2]) return {MIN_COUNT, candidate};
        }
        return {0, 0};
    }

private:
    std::vector<uint8_t> buffer_;
    HashChains three_;
    HashChains four_;
};

std::vector<uint8_t> block_header(size_t length) {
    std::vector<uint8_t> out;
    out.reserve(4 + length + length / 8 + 2);
    const auto value = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> 8 * i));
    return out;
}

// Writes the optimal parse of the data from output index `start` to its end;
// the tokens before `start` are the caller's.
void write_optimal_parse(std::span<const uint8_t> data, int32_t start, TokenWriter& writer) {
    const auto n = static_cast<int32_t>(data.size());
    if (start >= n) return;
    MatchFinder finder(data);
    for (int32_t k = 0; k < start; ++k) finder.insert(WINDOW + k);
    const auto rest = static_cast<size_t>(n - start);
    std::vector<uint8_t> longest(rest);
    std::vector<int32_t> source(rest);
    for (int32_t k = start; k < n; ++k) {
        const auto [count, from] = finder.longest(WINDOW + k);
        longest[static_cast<size_t>(k - start)] = static_cast<uint8_t>(count);
        source[static_cast<size_t>(k - start)] = from;
        finder.insert(WINDOW + k);
    }
    // Fewest bits from each position to the end, and the count of the token
    // that starts there (1: a literal).
    std::vector<uint32_t> bits(rest + 1, 0);
    std::vector<uint8_t> step(rest, 1);
    for (auto i = static_cast<int32_t>(rest) - 1; i >= 0; --i) {
        const auto at = static_cast<size_t>(i);
        uint32_t best = LITERAL_BITS + bits[at + 1];
        uint8_t best_step = 1;
        for (int32_t count = longest[at]; count >= MIN_COUNT; --count) {
            const uint32_t cost = REFERENCE_BITS + bits[at + static_cast<size_t>(count)];
            if (cost < best) {
                best = cost;
                best_step = static_cast<uint8_t>(count);
            }
        }
        bits[at] = best;
        step[at] = best_step;
    }
    for (size_t at = 0; at < rest; at += step[at]) {
        if (step[at] == 1)
            writer.write({true, data[static_cast<size_t>(start) + at], 0});
        else
            writer.write(reference_token(source[at], step[at]));
    }
}

// The tokens of `block` that end at or before output index `first_changed`,
// and the output index after them.
std::pair<std::vector<Token>, int32_t> tokens_before(std::span<const uint8_t> block, int32_t first_changed) {
    std::vector<Token> tokens;
    const std::optional<int32_t> length = lzss_decoded_length(block, 0);
    if (!length) return {tokens, 0};
    const int32_t limit = std::min(*length, first_changed);
    size_t pos = 4;
    int32_t count = 0;
    uint32_t flags = 0;
    while (count < limit) {
        if ((flags & 0xFF00) == 0) {
            if (pos >= block.size()) break;
            flags = block[pos++] | 0xFF00u;
        }
        if (flags & 1) {
            if (pos >= block.size() || count + 1 > limit) break;
            tokens.push_back({true, block[pos], 0});
            pos += 1;
            count += 1;
        } else {
            if (pos + 2 > block.size()) break;
            const int32_t n = (block[pos + 1] & 0x0F) + MIN_COUNT;
            if (count + n > limit) break;
            tokens.push_back({false, block[pos], block[pos + 1]});
            pos += 2;
            count += n;
        }
        flags >>= 1;
    }
    return {tokens, count};
}

}  // namespace

std::vector<uint8_t> lzss_encode_block(std::span<const uint8_t> data) {
    std::vector<uint8_t> out = block_header(data.size());
    TokenWriter writer(out);
    write_optimal_parse(data, 0, writer);
    return out;
}

std::vector<uint8_t> lzss_encode_block_from(std::span<const uint8_t> data, std::span<const uint8_t> old_block,
                                            int32_t first_changed) {
    first_changed = std::clamp(first_changed, 0, static_cast<int32_t>(data.size()));
    const auto [kept, start] = tokens_before(old_block, first_changed);
    std::vector<uint8_t> out = block_header(data.size());
    TokenWriter writer(out);
    for (const Token& token : kept) writer.write(token);
    write_optimal_parse(data, start, writer);
    return out;
}
