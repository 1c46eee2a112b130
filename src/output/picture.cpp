/*
 * Words the reason a picture file was not built and makes up picture file names; both take the
 * format's spelling from one helper, so it serves as message text and as extension.
 */
#include "output/picture.h"

#include <cstdio>

namespace {

const char* format_name(PictureFormat format) { return format == PictureFormat::png ? "PNG" : "BMP"; }

// Serial 575 gives 35 and 15, hence "ZF"; a value above 35 would run past 'Z'.
char code_character(int32_t value) { return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10)); }

}  // namespace

std::string picture_file_reason(const PictureFileError& error) {
    const std::string file = std::string("the ") + format_name(error.format) + " file";
    switch (error.fault) {
    case PictureFileFault::file_buffer_too_small:
        return file + " needs " + std::to_string(error.needed) + " bytes or more and its buffer holds " +
               std::to_string(error.room);
    case PictureFileFault::work_area_too_small:
        return file + " needs more work area than " + std::to_string(error.room) + " bytes";
    case PictureFileFault::encoder_failed:
        break;
    }
    return file + " cannot be built: a picture the writer does not take, or a build without libdeflate";
}

void serial_code(int32_t serial, char code[2]) {
    code[0] = code_character(serial / 16);
    code[1] = code_character(serial % 16);
}

void picture_file_name(PictureFormat format, const char* prefix, int32_t serial, char (&name)[PICTURE_NAME_SIZE]) {
    char code[2];
    serial_code(serial, code);
    // The code has no terminating zero, so its characters go in singly. A 57-character prefix
    // fills the array exactly: 57 + 2 + 4 + the zero = 64.
    std::snprintf(name, sizeof name, "%s%c%c.%s", prefix, code[0], code[1], format_name(format));
}
