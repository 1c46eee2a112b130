// Fuzz target: kadrix-pack's picture file readers over arbitrary bytes, read
// as a BMP file and as a PNG file. A file that reads must be whole: as many
// pixels as its size says, and for a palette file an index a pixel, each
// inside its palette and giving that pixel's colour.
#include <cstdlib>

#include "pack/picture_file.h"

namespace {

void check(const EditedPictureOutcome& read) {
    if (!read) return;
    const EditedPicture& picture = *read;
    const auto pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    if (picture.width <= 0 || picture.height <= 0 || picture.pixels.size() != pixels) std::abort();
    if (!picture.indexed()) return;
    if (picture.indices.size() != pixels) std::abort();
    for (size_t i = 0; i < pixels; ++i)
        if (picture.indices[i] >= picture.palette.size() || !(picture.palette[picture.indices[i]] == picture.pixels[i]))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    check(read_bmp(bytes));
    check(read_png(bytes));
    return 0;
}
