// The program's two decoder entry points (lzss/lzss.h) answered by the plain
// ring decoder of the tests (support/reference_lzss.h), which follows the
// format byte by byte. Linked ahead of the decoder's library, these stand in
// for it: kadrix_plain_decoder is the program itself with nothing else
// changed, the plain conversion that scripts/bench counts the program's
// instructions against.
#include <cstdint>
#include <optional>
#include <span>

#include "lzss/lzss.h"
#include "support/reference_lzss.h"

std::optional<int32_t> lzss_decoded_length(std::span<const uint8_t> delivered, int32_t offset) {
    if (offset < 0 || offset > static_cast<int32_t>(delivered.size()) - 4) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(delivered[offset]) | static_cast<uint32_t>(delivered[offset + 1]) << 8 |
                                static_cast<uint32_t>(delivered[offset + 2]) << 16 |
                                static_cast<uint32_t>(delivered[offset + 3]) << 24);
}

int32_t lzss_decode(std::span<const uint8_t> delivered, int32_t offset, std::span<uint8_t> output) {
    return reference_decode(delivered.data(), static_cast<int32_t>(delivered.size()), offset, output.data(),
                            static_cast<int32_t>(output.size()));
}
