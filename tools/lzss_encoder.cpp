#include "lzss_encoder.h"

#include <algorithm>

namespace {

constexpr int WINDOW = 4096;
constexpr int FIRST_WRITE = 4078;
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 18;
// Candidates tried per position: enough to find the long matches of flat
// areas, few enough to keep textured pictures fast to encode, which the disc
// builder does several times per picture while it fits their texture.
constexpr int MAX_CHAIN = 32;
constexpr int HASH_BITS = 15;

int hash3(const uint8_t* p) {
    return ((p[0] << 10) ^ (p[1] << 5) ^ p[2]) & ((1 << HASH_BITS) - 1);
}

// Writes the tokens straight into the output, each group's flag byte filled
// in once its eight tokens are known.
class TokenWriter {
public:
    explicit TokenWriter(uint8_t* out) : out_(out), flag_(out), next_(out + 1) {}

    void literal(uint8_t value) {
        *flag_ |= static_cast<uint8_t>(1u << tokens_);
        *next_++ = value;
        advance();
    }
    void reference(int ring_position, int count) {
        *next_++ = static_cast<uint8_t>(ring_position & 0xFF);
        *next_++ = static_cast<uint8_t>((ring_position >> 4 & 0xF0) | (count - MIN_MATCH));
        advance();
    }
    // Bytes written; a group without tokens has no flag byte.
    size_t size() const { return static_cast<size_t>((tokens_ == 0 ? flag_ : next_) - out_); }

private:
    void advance() {
        if (++tokens_ < 8) return;
        tokens_ = 0;
        flag_ = next_++;
        *flag_ = 0;
    }
    uint8_t* out_;
    uint8_t* flag_;
    uint8_t* next_;
    int tokens_ = 0;
};

}  // namespace

std::vector<uint8_t> lzss_encode(const std::vector<uint8_t>& data) {
    // The window's initial zeros stand in front of the data, so that a match
    // may reach into them like into any earlier output.
    std::vector<uint8_t> buf(WINDOW, 0);
    buf.insert(buf.end(), data.begin(), data.end());
    const int end = static_cast<int>(buf.size());

    std::vector<int> head(1 << HASH_BITS, -1);
    std::vector<int> prev(buf.size(), -1);
    auto insert = [&](int pos) {
        if (pos + MIN_MATCH > end) return;
        const int h = hash3(&buf[pos]);
        prev[pos] = head[h];
        head[h] = pos;
    };
    for (int pos = WINDOW - MAX_MATCH; pos < WINDOW; ++pos) insert(pos);

    // At worst every byte a literal: nine bits each, plus the length.
    std::vector<uint8_t> out(4 + data.size() + data.size() / 8 + 2, 0);
    const auto length = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(length >> 8 * i);

    TokenWriter writer(out.data() + 4);
    int pos = WINDOW;
    while (pos < end) {
        const int limit = std::min(MAX_MATCH, end - pos);
        int best_length = 0;
        int best_source = 0;
        if (limit >= MIN_MATCH) {
            int chain = 0;
            for (int cand = head[hash3(&buf[pos])]; cand >= 0 && pos - cand < WINDOW && chain < MAX_CHAIN;
                 cand = prev[cand], ++chain) {
                // A candidate can only be longer if it matches at the current best length.
                if (best_length > 0 && buf[cand + best_length] != buf[pos + best_length]) continue;
                int n = 0;
                while (n < limit && buf[cand + n] == buf[pos + n]) ++n;
                if (n > best_length) {
                    best_length = n;
                    best_source = cand;
                    if (n == limit) break;
                }
            }
        }
        int step = 1;
        if (best_length >= MIN_MATCH) {
            // Output index k = pos - WINDOW sits at ring position (FIRST_WRITE + k) mod 4096.
            const int ring_position = (FIRST_WRITE + (best_source - WINDOW)) & (WINDOW - 1);
            writer.reference(ring_position, best_length);
            step = best_length;
        } else {
            writer.literal(buf[pos]);
        }
        for (int i = 0; i < step; ++i) insert(pos + i);
        pos += step;
    }
    out.resize(4 + writer.size());
    return out;
}
