// The output/ folder owns what the pictures become on the host: the picture
// as both writers take it, its file name and the one result of building its
// file (this file), the BMP and PNG files built whole in a caller's buffer
// (bmp.h, png.h), and the files put in place only when complete
// (output_file.h). Of the program's own headers it includes only failure.h;
// the PNG writer is built on libdeflate where the build has it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "failure.h"
#include "output/picture_format.h"

// A decoded picture as it lies in the image buffer.
struct PictureView {
    int32_t width;           // pixels; even at 16 colours
    int32_t height;          // rows
    int32_t colours;         // 256 (8 bits a pixel) or 16 (4 bits, left pixel in the high nibble)
    const uint8_t* palette;  // `colours` colour words, most significant byte first
    const uint8_t* rows;     // `height` rows, top row first, back to back
};

// Bytes of one row of `picture` as it lies in the image buffer, which both
// file formats keep as they are.
inline int32_t row_bytes(const PictureView& picture) {
    return picture.colours == 256 ? picture.width : picture.width / 2;
}

// A palette entry as both file formats store it.
struct Colour {
    uint8_t blue, green, red;
};

// Colour `index` of `picture`. Colour words hold 5-bit blue, green and red in
// bits 14-10, 9-5 and 4-0; each becomes the top five bits of its byte, the
// low three zero, so that the files show the very colours of the disc's
// pictures. Bit 15 is ignored.
inline Colour colour_of(const PictureView& picture, int32_t index) {
    const uint32_t word = static_cast<uint32_t>(picture.palette[2 * index]) << 8 | picture.palette[2 * index + 1];
    return {static_cast<uint8_t>((word & 0x7C00) >> 7), static_cast<uint8_t>((word & 0x03E0) >> 2),
            static_cast<uint8_t>((word & 0x001F) << 3)};
}

// Why a picture file was not built. Both writers hand back a whole file or
// one of these, never a part of a file.
enum class PictureFileFault {
    file_buffer_too_small,  // the file does not fit the buffer it was to be built in
    work_area_too_small,    // the filtered rows and their packing do not fit the work area
    encoder_failed,         // a picture PNG cannot hold (no pixels), or the build has no libdeflate
};

struct PictureFileError {
    PictureFileFault fault;
    PictureFormat format;
    int64_t needed = 0;  // file_buffer_too_small: bytes the file needs at least
    size_t room = 0;     // file_buffer_too_small: bytes of the file buffer; work_area_too_small: of the work area
};

// Why the file was not built, for standard error ("the BMP file needs 1078
// bytes or more and its buffer holds 1077").
std::string picture_file_reason(const PictureFileError& error);

// The whole file of a picture, at the start of the buffer it was built in.
using PictureFile = Outcome<std::span<const uint8_t>, PictureFileError>;

// Room for a file name: a prefix of at most 57 characters, the serial code
// and the extension.
inline constexpr int32_t PICTURE_NAME_SIZE = 64;

// The two characters of a file name that stand for `serial` (0 to 575):
// q = serial / 16 and r = serial % 16, each as 0-9 then A-Z.
void serial_code(int32_t serial, char code[2]);

// prefix + serial code + ".BMP" or ".PNG" ("EVEGR_0A.BMP").
void picture_file_name(PictureFormat format, const char* prefix, int32_t serial, char (&name)[PICTURE_NAME_SIZE]);
