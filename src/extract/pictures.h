// The small steps on one picture, shared by both passes and every job count:
// the picture's place in the image buffer, the decoder's verdicts as
// failures, building and writing its BMP or PNG file, and the console lines.
#pragma once

#include <cstdint>

#include "disc/disc.h"
#include "extract/archive_format.h"
#include "extract/run_options.h"
#include "extract/workspace.h"
#include "failure.h"
#include "output/output_file.h"
#include "output/picture.h"
#include "output/picture_format.h"
#include "output/png.h"

// The picture decoded at the start of `image`.
inline PictureView picture_at(const uint8_t* image) {
    return {PICTURE_WIDTH, PICTURE_HEIGHT, 256, image, image + PICTURE_PALETTE_BYTES};
}

// The decoder's verdict on a block of archive `name` as a failure: a block that
// needs bytes the archive did not deliver is a read error, one that does not
// fit the image buffer a data error. The line quotes the archive as messages
// do, the reason names its full path.
Result decode_verdict(int32_t end, const Disc& disc, const char* name);

// A file buffer: the file at its start, then the work area that a PNG file is
// built with (untouched, and never resident, in a BMP run).
inline constexpr int32_t PICTURE_FILE_BUF_SIZE = PICTURE_FILE_SIZE + PNG_WORK_SIZE;

// Builds the file of `picture` in `buffer` (PICTURE_FILE_BUF_SIZE bytes) in
// the format of `encoding`, a PNG file with `png` (allocated at its level), and writes it into `folder` as the future content
// of `name`, not yet in place. A file that cannot be built is a write failure
// of `name`: the buffers are sized for every picture, so it is a fault of the
// program, shown as the write error it keeps the file from.
Result write_picture(const OutputFolder& folder, const PictureView& picture, const PictureEncoding& encoding,
                     uint8_t* buffer, const PngCompressor& png, const char* name, PendingFile& file);

// Status line that the next one overwrites; flushed so that it shows at once.
void show_countdown(const char* format, int number);
// The completion line after an archive; flushed.
void show_completed();
