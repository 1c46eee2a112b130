#include "extract/pictures.h"

#include <cstdio>
#include <string>

#include "extract/workspace.h"
#include "lzss/lzss.h"

Result decode_verdict(int32_t end, const Disc& disc, const char* name) {
    if (end == LZSS_TRUNCATED) return Failure{Message::read, disc.path_of(name)};
    if (end == LZSS_OVERFLOW) return Failure{Message::data, disc.path_of(name)};
    return {};
}

Result write_picture(const OutputFolder& folder, const PictureView& picture, uint8_t* bmp, const char* name,
                     PendingFile& file) {
    const auto built = build_bmp(picture, {bmp, static_cast<size_t>(BMP_BUF_SIZE)});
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
