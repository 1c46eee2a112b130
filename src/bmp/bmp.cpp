#include "bmp.h"

#include <cstring>

#include "../end_process.h"
#include "../program_state.h"

FILE* bmp_file = nullptr;

static constexpr int32_t FILE_HEADER_SIZE = 14;
static constexpr int32_t INFO_HEADER_SIZE = 40;
static constexpr int32_t NAME_SIZE = 64;

// Large enough for a whole 320 x 224 file, so that each file goes out in one
// write when it is closed.
static char stream_buffer[80 * 1024];

static char code_character(int32_t value) {
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

void serial_code(int32_t serial, char code[2]) {
    code[0] = code_character(serial / 16);
    code[1] = code_character(serial % 16);
}

void put_word(int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    std::fputc(bits & 0xFF, bmp_file);
    std::fputc(bits >> 8, bmp_file);
}

void put_dword(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) std::fputc((bits >> shift) & 0xFF, bmp_file);
}

[[noreturn]] static void fail_create(const char* name) {
    std::printf("file create errror.[%s]\n", name);
    end_process(1);
}

[[noreturn]] static void fail_write(const char* name) {
    std::printf("file write error.[%s]\n", name);
    std::remove(name);  // never leave an incomplete picture behind
    end_process(1);
}

static void write_header(int32_t colours, int32_t row_length, int32_t pad) {
    const int32_t pixel_offset = FILE_HEADER_SIZE + INFO_HEADER_SIZE + 4 * colours;
    // File header.
    std::fputc('B', bmp_file);
    std::fputc('M', bmp_file);
    put_dword(pixel_offset + (row_length + pad) * pic_height);  // file size
    put_dword(0);                                                // two reserved words
    put_dword(pixel_offset);
    // Information header.
    put_dword(INFO_HEADER_SIZE);
    put_dword(pic_width);
    put_dword(pic_height);  // positive: bottom row first
    put_word(1);            // planes
    put_word(colours == 256 ? 8 : 4);
    put_dword(0);  // no compression
    put_dword(0);  // image size, may be 0 when uncompressed
    put_dword(0);  // horizontal resolution
    put_dword(0);  // vertical resolution
    put_dword(colours);
    put_dword(0);  // important colours
}

// Colour words hold 5-bit blue, green and red in bits 14-10, 9-5 and 4-0; each
// becomes the top five bits of its BMP byte. Bit 15 is ignored.
static void write_palette(int32_t colours) {
    for (int32_t i = 0; i < colours; ++i) {
        const uint32_t word = static_cast<uint32_t>(palette[2 * i]) << 8 | palette[2 * i + 1];
        std::fputc(static_cast<int>((word & 0x7C00) >> 7), bmp_file);
        std::fputc(static_cast<int>((word & 0x03E0) >> 2), bmp_file);
        std::fputc(static_cast<int>((word & 0x001F) << 3), bmp_file);
        std::fputc(0, bmp_file);
    }
}

static void write_rows(int32_t colours, int32_t row_length, int32_t pad) {
    const uint8_t* pixels = image_buf + colours * 2;
    for (int32_t row = pic_height - 1; row >= 0; --row) {
        std::fwrite(pixels + row * row_length, 1, static_cast<size_t>(row_length), bmp_file);
        for (int32_t i = 0; i < pad; ++i) std::fputc(0, bmp_file);
    }
}

void save_bmp(const char* prefix, int32_t serial, int32_t colours) {
    char name[NAME_SIZE];
    char code[2];
    serial_code(serial, code);
    std::snprintf(name, sizeof name, "%s%c%c.BMP", prefix, code[0], code[1]);

    bmp_file = std::fopen(name, "wb");
    if (bmp_file == nullptr) fail_create(name);
    std::setvbuf(bmp_file, stream_buffer, _IOFBF, sizeof stream_buffer);

    const int32_t row_length = colours == 256 ? pic_width : pic_width / 2;
    const int32_t pad = (4 - row_length % 4) % 4;
    write_header(colours, row_length, pad);
    write_palette(colours);
    write_rows(colours, row_length, pad);

    // The error indicator remembers any failed write; the close flushes.
    const bool written = !std::ferror(bmp_file);
    const bool closed = std::fclose(bmp_file) == 0;
    bmp_file = nullptr;
    if (!written || !closed) fail_write(name);
}
