#include "extract/pictures.h"

#include <cstdio>

#include "lzss/lzss.h"

Result decode_verdict(int32_t end, const Disc& disc, const char* name) {
    if (end == LZSS_TRUNCATED) return Failure{Message::read, disc.path_of(name)};
    if (end == LZSS_OVERFLOW) return Failure{Message::data, disc.path_of(name)};
    return {};
}

Result write_picture(const PictureView& picture, uint8_t* bmp, const char* name, PendingFile& file) {
    const int32_t size = build_bmp(picture, {bmp, static_cast<size_t>(BMP_BUF_SIZE)});
    if (size == 0) return Failure{Message::write, name};
    return file.write(name, {bmp, static_cast<size_t>(size)});
}

void show_countdown(const char* format, int number) {
    std::printf(format, number);
    std::fflush(stdout);
}

void show_completed() {
    std::printf("COMPLETED!\n");
    std::fflush(stdout);
}
