// The work on one picture of a picture archive, shared by the sequential pass
// and the parallel one: the picture's place in the image buffer, the decode
// verdicts as failures, and writing its BMP or PNG file.
#pragma once

#include <cstdint>

#include "output/bmp.h"
#include "output/output_file.h"
#include "output/picture_format.h"
#include "output/png.h"
#include "disc/disc.h"
#include "failure.h"
#include "extract/workspace.h"

inline constexpr int32_t PICTURE_WIDTH = 320;
inline constexpr int32_t PICTURE_HEIGHT = 224;
inline constexpr int32_t PICTURE_PALETTE_BYTES = 512;  // 256 colour words
// Decoded bytes that a picture file shows: its palette and its rows.
inline constexpr int32_t PICTURE_BYTES = PICTURE_PALETTE_BYTES + PICTURE_WIDTH * PICTURE_HEIGHT;
inline constexpr int32_t LARGEST_MEMBER_BYTES = 39 * SECTOR_SIZE;

// One of the two picture archives, whose members the sector tables locate.
struct PictureArchive {
    const char* name;              // "EVEGRAPH.BIN"
    int32_t count;                 // members
    const uint8_t* sectors;        // sectors of each member
    const char* countdown_format;  // "EVENT=%3d\r"
    const char* prefix;            // of the output files, "EVEGR_"
};

// The picture decoded at the start of `image`.
inline PictureView picture_at(const uint8_t* image) {
    return {PICTURE_WIDTH, PICTURE_HEIGHT, 256, image, image + PICTURE_PALETTE_BYTES};
}

// The decoder's verdict on a block of archive `name` as a failure: a block that
// needs bytes the archive did not deliver is a read error, one that does not
// fit the image buffer a data error.
Result decode_verdict(int32_t end, const Disc& disc, const char* name);

// The format that the picture files of a run are written in.
struct PictureEncoding {
    PictureFormat format = PictureFormat::bmp;
    int png_level = DEFAULT_PNG_LEVEL;
};

// The file name of picture `serial` of an archive: prefix, serial code and the
// format's extension.
void picture_name(const PictureEncoding& encoding, const char* prefix, int32_t serial, char (&name)[BMP_NAME_SIZE]);

// One picture file, and behind it the work area of the PNG writer.
inline constexpr int32_t PICTURE_FILE_BUF_SIZE = BMP_BUF_SIZE + PNG_WORK_SIZE;

// Builds the file of `picture` in `buffer` (PICTURE_FILE_BUF_SIZE bytes) and writes it
// as the future content of `name`, not yet in place.
Result write_picture(const PictureView& picture, const PictureEncoding& encoding, uint8_t* buffer, const char* name,
                     PendingFile& file);

// Status line that the next one overwrites; flushed so that it shows at once.
void show_countdown(const char* format, int number);
// The completion line after an archive; flushed.
void show_completed();
