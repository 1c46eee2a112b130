// The BMP reader. Written here because none of Debian's image libraries hands
// back a BMP file's palette and indices as they stand in the file, which the
// colour reading needs: they all convert to colours.
#include <algorithm>
#include <bit>

#include "pack/picture_file.h"

namespace {

// Values of the header's compression field as the BMP format numbers them: plain rows, 8-bit runs,
// 4-bit runs, and 32-bit pixels described by three or four channel masks.
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;
// Beyond any picture of the disc many times over, so that a damaged header
// cannot ask for more memory than a picture needs.
constexpr int64_t MOST_PIXELS = 1 << 24;

// Little-endian reads without a bounds check, so callers compare the offset with the file size
// first.
uint32_t u16(std::span<const uint8_t> b, size_t at) { return b[at] | static_cast<uint32_t>(b[at + 1]) << 8; }
uint32_t u32(std::span<const uint8_t> b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// A channel through its bit mask, scaled to 8 bits.
uint8_t channel(uint32_t value, uint32_t mask) {
    // An absent channel reads as 0. Leaving here also keeps the shift below from being 32, which
    // is undefined for a 32-bit value.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const uint32_t raw = (value & mask) >> shift;
    // A wide mask keeps its top eight bits: a 10-bit channel is shifted right by 2.
    if (bits >= 8) return static_cast<uint8_t>(raw >> (bits - 8));
    const uint32_t top = (1u << bits) - 1;
    // Rounds to nearest so that a full channel becomes exactly 255, which the opacity test in
    // read_direct relies on. With 5 bits, top is 31: raw 31 gives 255, and raw 16 gives (4080 +
    // 15) / 31 = 132.
    return static_cast<uint8_t>((raw * 255 + top / 2) / top);
}

struct Header {
    int32_t width;
    int32_t height;  // positive; top_down says the rows' order
    bool top_down;
    uint32_t bits;
    uint32_t compression;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    size_t palette_at;
    // As the header states it; 0 stands for the full 2^bits entries, which is also how the 12-byte
    // header leaves it. read_bmp settles the real number.
    uint32_t palette_entries;
    uint32_t entry_size;  // 4, or 3 for the old 12-byte header
    size_t pixels_at;
};

Outcome<Header, std::string> read_header(std::span<const uint8_t> b) {
    // 26 bytes are the 14-byte file header and the smallest info header of 12, so every read up to
    // the end of the 12-byte branch stays inside the file.
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::string("is no BMP file");
    Header h{};
    const uint32_t info = u32(b, 14);
    h.pixels_at = u32(b, 10);
    if (info == 12) {
        h.width = static_cast<int32_t>(u16(b, 18));
        h.height = static_cast<int32_t>(u16(b, 20));
        h.bits = u16(b, 24);
        h.compression = BI_RGB;
        h.entry_size = 3;
    } else if (info >= 40 && b.size() >= 14 + size_t{40}) {
        h.width = static_cast<int32_t>(u32(b, 18));
        const auto height = static_cast<int32_t>(u32(b, 22));
        h.top_down = height < 0;
        // Negated in 64 bits because the lowest int32_t has no positive counterpart. That one
        // value is masked to 0 and then refused by the size check below.
        h.height = height < 0 ? static_cast<int32_t>(-static_cast<int64_t>(height) & 0x7FFFFFFF) : height;
        h.bits = u16(b, 28);
        h.compression = u32(b, 30);
        h.palette_entries = u32(b, 46);
        h.entry_size = 4;
        if (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS) {
            // The masks follow a 40-byte header, or are part of a longer one.
            const size_t at = 14 + 40;
            // An info header of 56 bytes or more has room for the alpha mask, so a fourth is read
            // even with BI_BITFIELDS. With three, the alpha mask stays 0 and read_direct skips its
            // opacity test.
            const int count = h.compression == BI_ALPHABITFIELDS || info >= 56 ? 4 : 3;
            if (b.size() < at + 4 * static_cast<size_t>(count)) return std::string("ends inside its header");
            for (int i = 0; i < count; ++i) h.masks[i] = u32(b, at + 4 * static_cast<size_t>(i));
        }
    } else {
        return std::string("has a BMP header this program does not read");
    }
    // Masks that follow a 40-byte header push the palette back by 12 or 16 bytes; in a longer
    // header they are already counted in its size.
    h.palette_at = 14 + info + (info == 40 && h.compression == BI_BITFIELDS ? 12 : 0) +
                   (info == 40 && h.compression == BI_ALPHABITFIELDS ? 16 : 0);
    if (h.top_down && (h.compression == BI_RLE8 || h.compression == BI_RLE4))
        return std::string("is a top-down BMP file compressed by runs, which BMP does not allow");
    // The product is taken in 64 bits so that two large sides cannot overflow before the
    // comparison. A width above the int32_t range has turned negative by now and is refused too.
    if (h.width <= 0 || h.height <= 0 || static_cast<int64_t>(h.width) * h.height > MOST_PIXELS)
        return std::string("has no picture size this program reads");
    return h;
}

// The pixels of a file without a palette, 24 or 32 bits.
std::string read_direct(std::span<const uint8_t> b, const Header& h, EditedPicture& picture) {
    if (h.bits != 24 && h.bits != 32) return "has " + std::to_string(h.bits) + " bits per pixel, which this program does not read";
    uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    if (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS) {
        if (h.bits != 32) return "has bit fields at 24 bits per pixel";
        std::copy(std::begin(h.masks), std::end(h.masks), masks);
    } else if (h.compression != BI_RGB) {
        return "has a compression this program does not read";
    }
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes and occupy
    // 16.
    const size_t row = (static_cast<size_t>(h.width) * h.bits / 8 + 3) & ~size_t{3};
    // This one check covers every pixel read in the loops below.
    if (h.pixels_at + row * static_cast<size_t>(h.height) > b.size()) return "ends inside its pixels";
    for (int32_t y = 0; y < h.height; ++y) {
        // Pixels are appended top row first, so for a bottom-up file the walk starts at the last
        // row stored.
        const size_t at = h.pixels_at + row * static_cast<size_t>(h.top_down ? y : h.height - 1 - y);
        for (int32_t x = 0; x < h.width; ++x) {
            const size_t p = at + static_cast<size_t>(x) * h.bits / 8;
            // Three bytes in file order, blue, green and red, land in bits 0-7, 8-15 and 16-23,
            // where the default masks expect them.
            const uint32_t value = h.bits == 24 ? u16(b, p) | static_cast<uint32_t>(b[p + 2]) << 16 : u32(b, p);
            if (masks[3] != 0 && channel(value, masks[3]) != 255) {
                return "has a pixel that is not fully opaque at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
            picture.pixels.push_back({channel(value, masks[0]), channel(value, masks[1]), channel(value, masks[2])});
        }
    }
    return {};
}

// The indices of a palette file: plain rows of 1, 4 or 8 bits, or runs.
std::string read_indices(std::span<const uint8_t> b, const Header& h, std::vector<uint8_t>& indices) {
    const auto width = static_cast<size_t>(h.width);
    const auto height = static_cast<size_t>(h.height);
    // Pixels that the runs skip, by a move or an early end of line, keep index 0.
    indices.assign(width * height, 0);
    auto put = [&](size_t x, size_t file_row, uint8_t index) {
        const size_t y = h.top_down ? file_row : height - 1 - file_row;
        // Drops indices outside the picture, such as a run longer than its row. A file_row equal
        // to height wraps y to a huge value in a bottom-up file, so the same test catches it.
        if (x < width && y < height) indices[y * width + x] = index;
    };
    if (h.compression == BI_RGB) {
        // Rows are padded to 32 bits: 10 pixels at 4 bits are 40 bits, hence 8 bytes.
        const size_t row = (width * h.bits + 31) / 32 * 4;
        if (h.pixels_at + row * height > b.size()) return "ends inside its pixels";
        for (size_t r = 0; r < height; ++r)
            for (size_t x = 0; x < width; ++x) {
                const size_t bit = x * h.bits;
                const uint8_t byte = b[h.pixels_at + r * row + bit / 8];
                // The leftmost pixel sits in the highest bits. At 1 bit, x = 10 is bit 2 of the
                // second byte, so the byte is shifted right by 8 - 1 - 2 = 5 and masked with 1.
                put(x, r, static_cast<uint8_t>(byte >> (8 - h.bits - bit % 8) & ((1u << h.bits) - 1)));
            }
        return {};
    }
    const bool four = h.compression == BI_RLE4;
    if ((four && h.bits != 4) || (!four && h.bits != 8)) return "has runs that do not match its bits per pixel";
    size_t at = h.pixels_at, x = 0, r = 0;
    // Each turn consumes at least two bytes, so the loop ends at the end-of-picture code or at the
    // end of the data, which is an error.
    while (true) {
        if (at + 2 > b.size()) return "ends inside its runs";
        const uint8_t count = b[at], value = b[at + 1];
        at += 2;
        if (count > 0) {  // a run of one index, or for RLE4 two in turn
            for (uint8_t i = 0; i < count; ++i, ++x)
                put(x, r, four ? static_cast<uint8_t>(i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
        } else if (value == 0) {  // end of line
            x = 0;
            ++r;
        } else if (value == 1) {  // end of the picture
            return {};
        } else if (value == 2) {  // a move right and up
            if (at + 2 > b.size()) return "ends inside its runs";
            x += b[at];
            r += b[at + 1];
            at += 2;
        } else {  // `value` indices as they stand, padded to a 16-bit word
            // RLE4 packs two indices a byte: 5 indices take 3 bytes, and the padding below moves
            // on by 4.
            const size_t bytes = four ? (value + 1u) / 2 : value;
            if (at + bytes > b.size()) return "ends inside its runs";
            for (uint8_t i = 0; i < value; ++i, ++x)
                put(x, r, four ? static_cast<uint8_t>(i % 2 == 0 ? b[at + i / 2] >> 4 : b[at + i / 2] & 0x0F)
                               : b[at + i]);
            at += (bytes + 1) & ~size_t{1};
        }
        // r equal to height is accepted, since an end of line may follow the last row before the
        // end-of-picture code.
        if (r > height) return "has runs past its last row";
    }
}

}  // namespace

// Reads the header first, then takes one of two ways: above 8 bits the colours come straight from
// the pixels, and palette and indices stay empty; otherwise the palette and indices are kept as
// stored and the colours looked up from them. The helpers return an empty string on success, and
// any other text is handed back as the reason for refusal.
EditedPictureOutcome read_bmp(std::span<const uint8_t> b) {
    const Outcome<Header, std::string> header = read_header(b);
    if (!header) return header.error();
    const Header& h = *header;
    EditedPicture picture;
    picture.width = h.width;
    picture.height = h.height;
    if (h.bits > 8) {
        if (std::string why = read_direct(b, h, picture); !why.empty()) return why;
        return picture;
    }
    if (h.bits != 1 && h.bits != 4 && h.bits != 8) return "has " + std::to_string(h.bits) + " bits per pixel, which this program does not read";
    // A count larger than the depth can address is cut down: 300 entries at 8 bits become 256.
    const uint32_t entries = h.palette_entries != 0 ? std::min(h.palette_entries, 1u << h.bits) : 1u << h.bits;
    if (h.palette_at + static_cast<size_t>(entries) * h.entry_size > b.size()) return std::string("ends inside its palette");
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t at = h.palette_at + static_cast<size_t>(i) * h.entry_size;
        // Entries are stored blue, green, red; a fourth byte, where there is one, is skipped.
        picture.palette.push_back({b[at + 2], b[at + 1], b[at]});
    }
    if (std::string why = read_indices(b, h, picture.indices); !why.empty()) return why;
    for (const uint8_t index : picture.indices) {
        // A palette may be shorter than the depth allows: with 10 entries at 4 bits, index 12 is
        // refused here, before the lookup.
        if (index >= picture.palette.size()) return "uses index " + std::to_string(index) + ", past its palette of " + std::to_string(entries);
        picture.pixels.push_back(picture.palette[index]);
    }
    return picture;
}
