// Fuzz target: the encoder over arbitrary data, held to the plain ring
// decoder. The optimal parse must decode to the data exactly and end at its
// last byte; so must the block that keeps an old block's tokens up to a
// changed byte, whatever that old block is.
//
// Input: two bytes of the changed index (little-endian), one byte that
// changes it, then the data. The old block is the optimal parse of the data
// before the change.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lzss/lzss_encode.h"
#include "support/reference_lzss.h"

namespace {

void expect_decodes_to(const std::vector<uint8_t>& block, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(data.size() + 32, 0xA5);
    const int32_t end = reference_decode(block.data(), static_cast<int32_t>(block.size()), 0, out.data(),
                                         static_cast<int32_t>(out.size()));
    if (end != static_cast<int32_t>(block.size())) std::abort();
    if (!data.empty() && std::memcmp(out.data(), data.data(), data.size()) != 0) std::abort();
    if (out[data.size()] != 0xA5) std::abort();  // nothing past the decoded length
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const std::vector<uint8_t> original(data + 3, data + size);
    const std::vector<uint8_t> old_block = lzss_encode_block(original);
    expect_decodes_to(old_block, original);
    if (original.empty()) return 0;
    const size_t changed = (data[0] | data[1] << 8) % original.size();
    std::vector<uint8_t> edited = original;
    edited[changed] ^= data[2] | 1;
    expect_decodes_to(lzss_encode_block_from(edited, old_block, static_cast<int32_t>(changed)), edited);
    return 0;
}
