// Fuzz target: every path of the program's decoder that this processor can
// run, over arbitrary bytes, an arbitrary number of delivered bytes and an
// arbitrary block start, held to the plain ring decoder: the same verdict, the
// same returned offset and, for a block that decodes, the same output, stale
// bytes beyond the block included.
//
// Input: two bytes of block start (little-endian, taken modulo 4100), one fill
// byte for image_buf, then the delivered bytes of in_buf.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extract/workspace.h"
#include "lzss/lzss.h"
#include "lzss/lzss_paths.h"
#include "support/reference_lzss.h"

static ImageBuffer image;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!image.allocate()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int32_t start = (data[0] | data[1] << 8) % 4100;
    const uint8_t fill = data[2];
    const auto delivered = static_cast<int32_t>(std::min<size_t>(size - 3, IN_BUF_SIZE));

    // Exactly the delivered bytes on the heap: a read past them is caught.
    uint8_t* const input = static_cast<uint8_t*>(std::malloc(delivered > 0 ? delivered : 1));
    if (delivered > 0) std::memcpy(input, data + 3, delivered);

    // A reference token of two bytes writes at most 18: nothing past `reach`
    // can be written, so only that much needs filling and comparing.
    const int32_t reach = std::min<int32_t>(IMAGE_BUF_SIZE, 9 * delivered + 64);
    static std::vector<uint8_t> expected(IMAGE_BUF_SIZE);
    std::memset(expected.data(), fill, reach);
    const int32_t want = reference_decode(input, delivered, start, expected.data(), IMAGE_BUF_SIZE);
    uint8_t* const image_buf = image.data();
    for (const LzssPath path : LZSS_PATHS) {
        if (!lzss_path_available(path)) continue;
        std::memset(image_buf, fill, reach);
        const int32_t got = lzss_decode_on(path, {input, static_cast<size_t>(delivered)}, start, image.span());
        if (got != want) {
            std::fprintf(stderr, "%s decoder returned %d, plain ring decoder %d\n", lzss_path_name(path), got, want);
            std::abort();
        }
        if (want >= 0 && std::memcmp(expected.data(), image_buf, reach) != 0) {
            std::fprintf(stderr, "%s decoder's bytes differ from the plain ring decoder's\n", lzss_path_name(path));
            std::abort();
        }
    }
    std::free(input);
    return 0;
}
