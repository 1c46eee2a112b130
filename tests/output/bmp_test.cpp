// The BMP writer: both header layouts byte for byte, the palette conversion, the
// row order and padding, a buffer too small.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "output/bmp.h"
#include "output/picture.h"
#include "support/bmp_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The test's own picture: palette words and pixel rows in plain arrays.
class Writer : public ::testing::Test {
protected:
    // Builds the BMP file of the current picture and returns its bytes.
    Bytes save(int32_t width, int32_t height, int32_t colours) {
        // The view only points at the fixture's arrays, so a test must fill palette and pixels
        // before it calls save.
        const PictureView picture = {width, height, colours, palette, pixels};
        // The buffer has exactly the size that bmp_file_size reports, so a disagreement between
        // that size and what build_bmp needs or returns shows up below.
        Bytes file(static_cast<size_t>(bmp_file_size(picture)));
        const auto built = build_bmp(picture, file);
        // The result must be a view of this very buffer, from its first byte to its last. EXPECT
        // is used because ASSERT can't appear in a function that returns a value.
        EXPECT_TRUE(built && built->data() == file.data() && built->size() == file.size());
        return file;
    }

    // Two bytes per colour word, high byte first, for up to 256 colours.
    uint8_t palette[512] = {};
    // Room for the widest picture of these tests, 322 pixels, at the greatest height, 224, at one
    // byte per pixel.
    uint8_t pixels[322 * 224] = {};
};

// The 14-byte file header and the 40-byte information header; the palette starts right after them.
Bytes header_of(const Bytes& file) { return Bytes(file.begin(), file.begin() + 54); }

TEST_F(Writer, WritesBothHeaderLayoutsByteForByte) {
    struct Layout {
        int32_t width, height, colours;
        size_t file_size;
        Bytes header;
    };
    // Numbers are stored low byte first. With 256 colours the pixels start at 54 + 256 * 4 = 1078
    // (0x436) and the file has 72758 bytes (0x11C36). With 16 colours they start at 54 + 64 = 118
    // (0x76), and 48 rows of 20 bytes bring the file to 1078.
    const std::vector<Layout> layouts = {
        {320, 224, 256, 1078 + 320 * 224,
         {0x42, 0x4D, 0x36, 0x1C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x04, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,
          0x40, 0x01, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {40, 48, 16, 1078,
         {0x42, 0x4D, 0x36, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,
          0x28, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.colours);
        const Bytes file = save(layout.width, layout.height, layout.colours);
        ASSERT_EQ(file.size(), layout.file_size);
        EXPECT_EQ(header_of(file), layout.header);
    }
}

TEST_F(Writer, ConvertsColourWordsToBlueGreenRedEntries) {
    struct Case {
        uint8_t high, low;
        Bytes entry;
    };
    // Red is in the low five bits, green in the next five and blue above them; each is multiplied
    // by 8. For 0x1234 red is 20, green 17 and blue 4, which gives A0, 88 and 20, stored blue
    // first. Full intensity is therefore 0xF8, not 0xFF.
    const std::vector<Case> cases = {
        {0x12, 0x34, {0x20, 0x88, 0xA0, 0x00}},
        {0xFF, 0xFF, {0xF8, 0xF8, 0xF8, 0x00}},
        {0x80, 0x00, {0x00, 0x00, 0x00, 0x00}},  // bit 15 alone: black
        {0x7C, 0x00, {0xF8, 0x00, 0x00, 0x00}},  // blue only
        {0x03, 0xE0, {0x00, 0xF8, 0x00, 0x00}},  // green only
        {0x00, 0x1F, {0x00, 0x00, 0xF8, 0x00}},  // red only
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        palette[2 * i] = cases[i].high;
        palette[2 * i + 1] = cases[i].low;
    }
    const Bytes file = save(40, 48, 16);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(file.begin() + 54 + 4 * i, file.begin() + 58 + 4 * i), cases[i].entry);
    }
}

TEST_F(Writer, StoresTheBottomRowFirstWithPixelBytesUnchanged) {
    // 40 x 48 at 4 bits: row r holds bytes 16 * r + column, nibbles as they are.
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 20; ++c) pixels[r * 20 + c] = static_cast<uint8_t>(r * 5 + c * 16);
    // The first byte of row r is 5 * r, at most 235, so no two rows are alike and a misplaced row
    // can't pass.
    const Bytes file = save(40, 48, 16);
    for (int stored = 0; stored < 48; ++stored) {
        // Stored row 0 is picture row 47. Rows of 20 bytes are already a multiple of four, so they
        // follow each other without padding from offset 118.
        const int r = 47 - stored;
        const Bytes row(file.begin() + 118 + stored * 20, file.begin() + 118 + (stored + 1) * 20);
        ASSERT_EQ(row, Bytes(pixels + r * 20, pixels + (r + 1) * 20)) << "stored row " << stored;
    }
}

TEST_F(Writer, PadsRowsToFourBytes) {
    // Values run from 1 to 251 and are never zero, so a pixel byte can't be mistaken for padding.
    for (int i = 0; i < 322 * 3; ++i) pixels[i] = static_cast<uint8_t>(i % 251 + 1);
    const Bytes file = save(322, 3, 256);
    ASSERT_EQ(file.size(), 1078u + 324 * 3);
    EXPECT_EQ(Bytes(file.begin() + 2, file.begin() + 6), (Bytes{0x02, 0x08, 0x00, 0x00}));  // 1078 + 3 * 324
    Bitmap bitmap;
    std::string error;
    ASSERT_TRUE(parse_bmp(file, bitmap, error)) << error;
    for (int stored = 0; stored < 3; ++stored) {
        // A row of 322 bytes is padded to 324; this is the offset of the first of its two padding
        // bytes.
        const size_t end = 1078 + stored * 324 + 322;
        EXPECT_EQ(file[end], 0);
        EXPECT_EQ(file[end + 1], 0);
    }
    // The reader counts rows from the top, so these are the last pixel of the top row and the
    // first of the bottom row, at 2 * 322 = 644.
    EXPECT_EQ(bitmap.pixel(321, 0), pixels[321]);
    EXPECT_EQ(bitmap.pixel(0, 2), pixels[644]);
}

TEST_F(Writer, RefusesABufferTooSmallForTheFile) {
    const PictureView picture = {40, 48, 16, palette, pixels};
    // One byte less than the 1078 needed. The fill value shows at the end that a refused build
    // leaves the buffer untouched.
    Bytes file(1077, 0xAB);
    const auto built = build_bmp(picture, file);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().fault, PictureFileFault::file_buffer_too_small);
    EXPECT_EQ(built.error().format, PictureFormat::bmp);
    EXPECT_EQ(built.error().needed, 1078);
    EXPECT_EQ(built.error().room, 1077u);
    EXPECT_EQ(file, Bytes(1077, 0xAB));
}

}  // namespace
