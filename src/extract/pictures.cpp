#include "extract/pictures.h"

#include <cstdio>
#include <string>

#include "extract/workspace.h"
#include "lzss/lzss.h"
#include "output/bmp.h"
#include "output/png.h"

Result decode_verdict(int32_t end, const Disc& disc, const char* name) {
    if (end == LZSS_TRUNCATED) {
        // Why the read fell short, where the disc knows (a damaged frame), else what is missing.
        std::string why = disc.read_failure();
        if (why.empty()) why = disc.full_path_of(name) + " ends before a block that it needs";
        return Failure{Message::read, disc.path_of(name), std::move(why)};
    }
    if (end == LZSS_OVERFLOW)
        return Failure{Message::data, disc.path_of(name),
                       "a block of " + disc.full_path_of(name) + " would expand past the image buffer"};
    return {};
}

namespace {

// The file of `picture` at the start of `buffer`; a PNG file's work area lies behind it.
PictureFile build_picture_file(const PictureView& picture, const PictureEncoding& encoding, uint8_t* buffer,
                               const PngCompressor& png) {
    const std::span<uint8_t> file{buffer, static_cast<size_t>(PICTURE_FILE_SIZE)};
    switch (encoding.format) {
    case PictureFormat::png:
        return build_png(picture, file, png,
                         {buffer + PICTURE_FILE_SIZE, static_cast<size_t>(PNG_WORK_SIZE)});
    case PictureFormat::bmp:
        break;
    }
    return build_bmp(picture, file);
}

}  // namespace

Result write_picture(const OutputFolder& folder, const PictureView& picture, const PictureEncoding& encoding,
                     uint8_t* buffer, const PngCompressor& png, const char* name, PendingFile& file) {
    const PictureFile built = build_picture_file(picture, encoding, buffer, png);
    if (!built)
        return Failure{Message::write, name, "cannot build " + folder.full_path(name) + ": " + picture_file_reason(built.error())};
    return folder.write(file, name, *built);
}

// Once a write to standard output has failed (a closed pipe, a full disk),
// no more progress is written: the pictures matter, not the lines.
void show_countdown(const char* format, int number) {
    if (std::ferror(stdout)) return;
    std::printf(format, number);
    std::fflush(stdout);
}

void show_completed() {
    if (std::ferror(stdout)) return;
    std::printf("COMPLETED!\n");
    std::fflush(stdout);
}
