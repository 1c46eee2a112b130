#include "extract/pictures.h"

#include <cstdio>
#include <string>

#include "extract/workspace.h"
#include "lzss/lzss.h"

Result decode_verdict(int32_t end, const Disc& disc, const char* name) {
    if (end == LZSS_TRUNCATED) return Failure{Message::read, disc.path_of(name), disc.read_failure()};
    if (end == LZSS_OVERFLOW) return Failure{Message::data, disc.path_of(name)};
    return {};
}

void picture_name(const PictureEncoding& encoding, const char* prefix, int32_t serial, char (&name)[BMP_NAME_SIZE]) {
    if (encoding.format == PictureFormat::png) return png_name(prefix, serial, name);
    bmp_name(prefix, serial, name);
}

namespace {

// The PNG file of `picture` at the start of `buffer`, its work area behind.
Result write_png(const OutputFolder& folder, const PictureView& picture, int level, uint8_t* buffer, const char* name,
                 PendingFile& file) {
    const int32_t size = build_png(picture, level, {buffer, static_cast<size_t>(BMP_BUF_SIZE)},
                                   {buffer + BMP_BUF_SIZE, static_cast<size_t>(PNG_WORK_SIZE)});
    if (size == 0) return Failure{Message::write, name, "the PNG file of " + std::string(name) + " cannot be built"};
    return folder.write(file, name, {buffer, static_cast<size_t>(size)});
}

}  // namespace

Result write_picture(const OutputFolder& folder, const PictureView& picture, const PictureEncoding& encoding,
                     uint8_t* buffer, const char* name, PendingFile& file) {
    if (encoding.format == PictureFormat::png) return write_png(folder, picture, encoding.png_level, buffer, name, file);
    const auto built = build_bmp(picture, {buffer, static_cast<size_t>(BMP_BUF_SIZE)});
    if (!built) {
        // The file buffer is sized for the largest picture: this is a fault of
        // the program, shown as the write error it keeps the file from.
        return Failure{Message::write, name,
                       "the BMP file of " + std::to_string(built.error().needed) + " bytes does not fit the file buffer of " +
                           std::to_string(built.error().room)};
    }
    return folder.write(file, name, *built);
}

void show_countdown(const char* format, int number) {
    std::printf(format, number);
    std::fflush(stdout);
}

void show_completed() {
    std::printf("COMPLETED!\n");
    std::fflush(stdout);
}
