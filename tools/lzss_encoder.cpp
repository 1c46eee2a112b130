#include "lzss_encoder.h"

#include <algorithm>

namespace {

constexpr int WINDOW = 4096;
constexpr int FIRST_WRITE = 4078;
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 18;
constexpr int MAX_CHAIN = 256;
constexpr int HASH_BITS = 15;

int hash3(const uint8_t* p) {
    return ((p[0] << 10) ^ (p[1] << 5) ^ p[2]) & ((1 << HASH_BITS) - 1);
}

// Tokens are gathered a group at a time: the flag byte goes out before them.
struct Group {
    std::vector<uint8_t>& out;
    uint8_t flags = 0;
    int tokens = 0;
    std::vector<uint8_t> bytes;

    void literal(uint8_t value) {
        flags |= static_cast<uint8_t>(1u << tokens);
        bytes.push_back(value);
        next();
    }
    void reference(int ring_position, int count) {
        bytes.push_back(static_cast<uint8_t>(ring_position & 0xFF));
        bytes.push_back(static_cast<uint8_t>((ring_position >> 4 & 0xF0) | (count - MIN_MATCH)));
        next();
    }
    void next() {
        if (++tokens == 8) flush();
    }
    void flush() {
        if (tokens == 0) return;
        out.push_back(flags);
        out.insert(out.end(), bytes.begin(), bytes.end());
        flags = 0;
        tokens = 0;
        bytes.clear();
    }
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

    std::vector<uint8_t> out;
    const auto length = static_cast<uint32_t>(data.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(length >> shift));

    Group group{out, 0, 0, {}};
    int pos = WINDOW;
    while (pos < end) {
        const int limit = std::min(MAX_MATCH, end - pos);
        int best_length = 0;
        int best_source = 0;
        if (limit >= MIN_MATCH) {
            int chain = 0;
            for (int cand = head[hash3(&buf[pos])]; cand >= 0 && pos - cand < WINDOW && chain < MAX_CHAIN;
                 cand = prev[cand], ++chain) {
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
            group.reference(ring_position, best_length);
            step = best_length;
        } else {
            group.literal(buf[pos]);
        }
        for (int i = 0; i < step; ++i) insert(pos + i);
        pos += step;
    }
    group.flush();
    return out;
}
