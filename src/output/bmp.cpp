/*
 * Serialises a picture into a caller's buffer in one forward pass. build_bmp computes the exact
 * size and compares it with the buffer before the first write, then hands one FieldWriter by
 * reference to the header, palette and row writers. The shared cursor makes their call order the
 * file layout. Nothing checks bounds after that, so bmp_file_size must count exactly the bytes
 * those three put out.
 */
#include "output/bmp.h"

#include <cstring>

static constexpr int32_t FILE_HEADER_SIZE = 14;
static constexpr int32_t INFO_HEADER_SIZE = 40;

namespace {

// Writes little-endian fields one after another into a buffer that the caller
// has checked is large enough.
struct FieldWriter {
    // The next byte to write; write_rows also moves it directly after a bulk copy.
    uint8_t* at;
    void put_byte(uint32_t value) { *at++ = static_cast<uint8_t>(value); }
    void put_word(int16_t value) {
        const auto bits = static_cast<uint16_t>(value);
        put_byte(bits & 0xFF);
        put_byte(bits >> 8);
    }
    void put_dword(int32_t value) {
        const auto bits = static_cast<uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) put_byte((bits >> shift) & 0xFF);
    }
};

// The outer remainder turns 4 into 0 for lengths already aligned: 5 gives 3, 8 gives 0.
int32_t pad_count(int32_t length) { return (4 - length % 4) % 4; }
// With 16 colours the pixels start at 14 + 40 + 64 = 118.
int32_t pixel_offset(const PictureView& picture) { return FILE_HEADER_SIZE + INFO_HEADER_SIZE + 4 * picture.colours; }

void write_header(const PictureView& picture, FieldWriter& out) {
    // File header.
    out.put_byte('B');
    out.put_byte('M');
    out.put_dword(bmp_file_size(picture));
    out.put_dword(0);  // two reserved words
    out.put_dword(pixel_offset(picture));
    // Information header.
    out.put_dword(INFO_HEADER_SIZE);
    out.put_dword(picture.width);
    out.put_dword(picture.height);  // positive: bottom row first
    out.put_word(1);                // planes
    // Bits per pixel: any count other than 256 is declared as 4.
    out.put_word(picture.colours == 256 ? 8 : 4);
    out.put_dword(0);  // no compression
    out.put_dword(0);  // image size, may be 0 when uncompressed
    out.put_dword(0);  // horizontal resolution
    out.put_dword(0);  // vertical resolution
    out.put_dword(picture.colours);
    out.put_dword(0);  // important colours
}

void write_palette(const PictureView& picture, FieldWriter& out) {
    for (int32_t i = 0; i < picture.colours; ++i) {
        const Colour colour = colour_of(picture, i);
        out.put_byte(colour.blue);
        out.put_byte(colour.green);
        out.put_byte(colour.red);
        out.put_byte(0);
    }
}

// Pixel bytes go out unchanged, bottom row first.
void write_rows(const PictureView& picture, FieldWriter& out) {
    const int32_t length = row_bytes(picture);
    const int32_t pad = pad_count(length);
    for (int32_t row = picture.height - 1; row >= 0; --row) {
        // The cast comes before the multiplication so that the row offset is computed in size_t,
        // not 32 bits.
        std::memcpy(out.at, picture.rows + static_cast<size_t>(row) * length, static_cast<size_t>(length));
        out.at += length;
        for (int32_t i = 0; i < pad; ++i) out.put_byte(0);
    }
}

}  // namespace

int32_t bmp_file_size(const PictureView& picture) {
    const int32_t length = row_bytes(picture);
    return pixel_offset(picture) + (length + pad_count(length)) * picture.height;
}

PictureFile build_bmp(const PictureView& picture, std::span<uint8_t> file) {
    const int32_t size = bmp_file_size(picture);
    if (size < 0 || static_cast<size_t>(size) > file.size())
        return PictureFileError{PictureFileFault::file_buffer_too_small, PictureFormat::bmp, size, file.size()};
    FieldWriter out{file.data()};
    write_header(picture, out);
    write_palette(picture, out);
    write_rows(picture, out);
    // The result views the caller's buffer, so it is valid only as long as that is.
    return std::span<const uint8_t>(file.first(static_cast<size_t>(size)));
}
