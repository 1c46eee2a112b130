#include "extract/pictures.h"

#include <cstdio>

#include "lzss/lzss.h"

Result decode_verdict(int32_t end, const Disc& disc, const char* name) {
    if (end == LZSS_TRUNCATED) return Failure{Message::read, disc.path_of(name)};
    if (end == LZSS_OVERFLOW) return Failure{Message::data, disc.path_of(name)};
    return {};
}

void picture_name(const PictureEncoding& encoding, const char* prefix, int32_t serial, char (&name)[BMP_NAME_SIZE]) {
    if (encoding.format == PictureFormat::png) return png_name(prefix, serial, name);
    bmp_name(prefix, serial, name);
}

// The size of the file built at the start of `buffer`, or 0 when it cannot be
// built (a program built without libpng builds no PNG).
static int32_t build_file(const PictureView& picture, const PictureEncoding& encoding, uint8_t* buffer) {
    const std::span<uint8_t> file{buffer, static_cast<size_t>(BMP_BUF_SIZE)};
    if (encoding.format == PictureFormat::bmp) return build_bmp(picture, file);
    return build_png(picture, encoding.png_level, file, {buffer + BMP_BUF_SIZE, static_cast<size_t>(PNG_WORK_SIZE)});
}

Result write_picture(const PictureView& picture, const PictureEncoding& encoding, uint8_t* buffer, const char* name,
                     PendingFile& file) {
    const int32_t size = build_file(picture, encoding, buffer);
    if (size == 0) return Failure{Message::write, name};
    return file.write(name, {buffer, static_cast<size_t>(size)});
}

void show_countdown(const char* format, int number) {
    std::printf(format, number);
    std::fflush(stdout);
}

void show_completed() {
    std::printf("COMPLETED!\n");
    std::fflush(stdout);
}
