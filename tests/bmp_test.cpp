// The BMP writer: both header layouts byte for byte, the palette conversion, the
// row order and padding, and the serial codes in file names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "bmp/bmp.h"
#include "program_state.h"
#include "support/bmp_reader.h"
#include "support/temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Saves pictures through the program's shared buffers and compares the files' bytes with expected
// ones. A test fills palette and image_buf, then save sets the picture's size, calls the writer
// and reads the file back from the working directory. The buffers live for the whole suite and are
// zeroed before each test, so no picture leaks into the next. Each test works in its own folder,
// since save_bmp takes a name prefix and no path.
class Writer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(allocate_buffers()); }
    static void TearDownTestSuite() { release_buffers(); }
    void SetUp() override {
        ASSERT_EQ(chdir(folder.path.c_str()), 0);
        std::memset(palette, 0, PALETTE_SIZE);
        std::memset(image_buf, 0, IMAGE_BUF_SIZE);
    }
    // Leaves the folder before the fixture's member is destroyed, so that the process does not
    // stand in a folder that is going away.
    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }

    // Writes the current picture and returns the file's bytes.
    Bytes save(int32_t width, int32_t height, int32_t colours, const char* name = "T_00.BMP") {
        // The size reaches the writer through globals, so it must be set before the call. Serial 0
        // gives the default name's "00"; `name` only picks the file to read back.
        pic_width = width;
        pic_height = height;
        save_bmp("T_", 0, colours);
        return read_file(folder / name);
    }

    TempFolder folder;
};

// 54 bytes are the 14-byte file header and the 40-byte info header. The file must hold that many,
// which the caller asserts first.
Bytes header_of(const Bytes& file) { return Bytes(file.begin(), file.begin() + 54); }

TEST_F(Writer, WritesBothHeaderLayoutsByteForByte) {
    struct Layout {
        int32_t width, height, colours;
        size_t file_size;
        Bytes header;
    };
    // Both sizes contain 1078 by coincidence: 54 + 256 * 4 is the pixel offset at 8 bits, while 54
    // + 16 * 4 + 40 * 48 / 2 is the whole 4-bit file.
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
    // Five bits per colour, each shifted left by 3. 0x1234 splits into blue 4, green 17 and red
    // 20, which gives 0x20, 0x88 and 0xA0.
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
    // The writer takes the palette from `palette`, not from the decoded words.
    std::memset(image_buf, 0x55, 32);
    const Bytes file = save(40, 48, 16);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(file.begin() + 54 + 4 * i, file.begin() + 58 + 4 * i), cases[i].entry);
    }
}

TEST_F(Writer, StoresTheBottomRowFirstWithPixelBytesUnchanged) {
    // 40 x 48 at 4 bits: row r holds bytes 16 * r + column, nibbles as they are.
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 20; ++c) image_buf[32 + r * 20 + c] = static_cast<uint8_t>(r * 5 + c * 16);
    const Bytes file = save(40, 48, 16);
    for (int stored = 0; stored < 48; ++stored) {
        // The file's first row is the picture's row 47. Rows start at byte 118, after 54 header
        // bytes and 16 palette entries of 4 bytes, and take 20 bytes, which need no padding.
        const int r = 47 - stored;
        const Bytes row(file.begin() + 118 + stored * 20, file.begin() + 118 + (stored + 1) * 20);
        ASSERT_EQ(row, Bytes(image_buf + 32 + r * 20, image_buf + 32 + (r + 1) * 20)) << "stored row " << stored;
    }
}

TEST_F(Writer, PadsRowsToFourBytes) {
    // The values run from 1 to 251, so a zero after a row can't be a pixel. The pixels start at
    // 512, behind 256 colour words.
    for (int i = 0; i < 322 * 3; ++i) image_buf[512 + i] = static_cast<uint8_t>(i % 251 + 1);
    const Bytes file = save(322, 3, 256);
    ASSERT_EQ(file.size(), 1078u + 324 * 3);
    EXPECT_EQ(Bytes(file.begin() + 2, file.begin() + 6), (Bytes{0x02, 0x08, 0x00, 0x00}));  // 1078 + 3 * 324
    Bitmap bitmap;
    std::string error;
    ASSERT_TRUE(parse_bmp(file, bitmap, error)) << error;
    for (int stored = 0; stored < 3; ++stored) {
        // 322 pixels round up to 324 bytes, so the two bytes from here on are padding.
        const size_t end = 1078 + stored * 324 + 322;
        EXPECT_EQ(file[end], 0);
        EXPECT_EQ(file[end + 1], 0);
    }
    EXPECT_EQ(bitmap.pixel(321, 0), image_buf[512 + 321]);
    EXPECT_EQ(bitmap.pixel(0, 2), image_buf[512 + 644]);
}

TEST_F(Writer, ReplacesAnExistingFile) {
    // The old file is longer than the new one's 1078 bytes, so a tail left behind would show in
    // the size.
    FILE* old = std::fopen("T_00.BMP", "wb");
    std::fputs(std::string(5000, 'x').c_str(), old);
    std::fclose(old);
    EXPECT_EQ(save(40, 48, 16).size(), 1078u);
}

TEST(SerialCode, RunsFromHexadecimalOnToZ) {
    // The first character counts sixteens and goes on past F: 566 is 35 * 16 + 6, and 35 is Z. 575
    // is the last serial that two characters can hold this way.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, "00"}, {9, "09"}, {10, "0A"}, {16, "10"}, {89, "59"}, {160, "A0"},
        {209, "D1"}, {255, "FF"}, {256, "G0"}, {566, "Z6"}, {575, "ZF"},
    };
    for (const auto& [serial, expected] : cases) {
        char code[2];
        // The code has no terminating zero, so the string below is built with its length.
        serial_code(serial, code);
        EXPECT_EQ(std::string(code, 2), expected) << serial;
    }
}

TEST_F(Writer, NamesFilesByPrefixAndSerialCode) {
    pic_width = 40;
    pic_height = 48;
    save_bmp("EVEGR_", 566, 16);
    save_bmp("FGTGR_", 89, 16);
    save_bmp("SDDAT_", 10, 16);
    for (const char* name : {"EVEGR_Z6.BMP", "FGTGR_59.BMP", "SDDAT_0A.BMP"})
        EXPECT_TRUE(std::filesystem::exists(folder.path / name)) << name;
}

}  // namespace
