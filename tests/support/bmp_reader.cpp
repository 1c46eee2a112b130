/*
 * Turns the bytes of an uncompressed BMP into palette indices in three stages: header fields are
 * checked, the palette is read, then the rows are unpacked. The helpers assemble little-endian
 * fields, and a failed check returns at once with its reason in `error`, possibly leaving `bitmap`
 * partly filled.
 */
#include "bmp_reader.h"

static uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
static uint32_t u16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

bool parse_bmp(const std::vector<uint8_t>& b, Bitmap& bitmap, std::string& error) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return error = "no BMP signature", false;
    if (u32(b, 2) != b.size()) return error = "file size field differs from the file's size", false;
    if (u32(b, 14) != 40 || u16(b, 26) != 1 || u32(b, 30) != 0) return error = "not a plain BITMAPINFOHEADER file", false;
    bitmap.width = static_cast<int32_t>(u32(b, 18));
    bitmap.height = static_cast<int32_t>(u32(b, 22));
    bitmap.bits_per_pixel = static_cast<int>(u16(b, 28));
    if (bitmap.bits_per_pixel != 4 && bitmap.bits_per_pixel != 8) return error = "not 4 or 8 bits per pixel", false;
    const uint32_t colours = u32(b, 46);
    const uint32_t offset = u32(b, 10);
    // Pixels must start right after the palette: 16 colours put them at 54 + 64 = 118.
    if (offset != 54 + 4 * colours) return error = "pixel offset does not follow the palette", false;
    bitmap.palette.clear();
    for (uint32_t i = 0; i < colours; ++i) {
        const size_t at = 54 + 4 * i;
        if (b[at + 3] != 0) return error = "palette entry with a non-zero fourth byte", false;
        bitmap.palette.push_back(static_cast<uint32_t>(b[at + 2]) << 16 | b[at + 1] << 8 | b[at]);
    }
    // Rows are padded to 4 bytes: 9 pixels of 4 bits are 36 bits, so (36 + 31) / 32 * 4 = 8.
    const size_t stride = (static_cast<size_t>(bitmap.width) * bitmap.bits_per_pixel + 31) / 32 * 4;
    if (offset + stride * bitmap.height != b.size()) return error = "pixel rows do not fill the file", false;
    bitmap.pixels.assign(static_cast<size_t>(bitmap.width) * bitmap.height, 0);
    for (int y = 0; y < bitmap.height; ++y) {
        const size_t row = offset + stride * (bitmap.height - 1 - y);  // stored bottom row first
        for (int x = 0; x < bitmap.width; ++x) {
            int index = b[row + (bitmap.bits_per_pixel == 8 ? x : x / 2)];
            // The left pixel of a pair sits in the high nibble: 0x3A gives 3, then 10.
            if (bitmap.bits_per_pixel == 4) index = x % 2 == 0 ? index >> 4 : index & 15;
            bitmap.pixels[static_cast<size_t>(y) * bitmap.width + x] = index;
        }
    }
    return true;
}
