// The extract/ folder owns the extraction of one disc: the three archive
// passes in their fixed order (this file), their pictures and sprites as the
// items that the ordered runner (runner/) converts on one thread or several
// (item_sources.h), the buffers of a run (workspace.h, workers.h) and every
// fact of the archives (archive_format.h). It includes disc/disc.h and
// disc/open_disc.h, output/, lzss/, runner/ and failure.h. Each pass returns
// its first failure, which ends the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disc/disc.h"
#include "failure.h"
#include "extract/pictures.h"
#include "extract/workers.h"
#include "extract/workspace.h"
#include "output/output_file.h"
#include "output/picture_format.h"
#include "runner/ordered_runner.h"

// Every buffer of a run, all allocated before the first pass.
struct Workspace {
    InputBuffer input;  // a member, or the first SPRITE_ARCHIVE_BYTES of SD.BIN
    ImageBuffer image;  // the run's image buffer: the picture before, carried from pass to pass
    HeapBlock bmp;      // one picture file at a time, built whole before it is written
    PictureEncoding encoding;  // the format of the picture files
    WorkerBuffers workers;     // the calling thread's buffers above, and the other threads' own
    std::unique_ptr<OrderedRunner> runner;  // the calling thread and `jobs - 1` more, kept from pass to pass
    // Image buffer first, then the input buffer and the file buffer, then
    // the other threads' buffers; all the requests are made before any is
    // tested. False when any is refused.
    bool allocate(int jobs = 1);
};

// Converts every member of one picture archive into a 320 x 224, 256-colour
// BMP in `folder`.
Result picture_archive_pass(Disc& disc, Workspace& workspace, const OutputFolder& folder, const PictureArchive& archive);
// Converts the eleven sprite blocks of SD.BIN into 210 BMPs of 40 x 48, 16 colours.
Result sprite_archive_pass(Disc& disc, Workspace& workspace, const OutputFolder& folder);

// What one extraction is asked to do.
struct ExtractOptions {
    std::string disc;           // the argument that names the disc
    int jobs = 1;               // pictures converted at a time
    std::string output_folder;  // where the pictures go; empty: the current folder
    PictureFormat format = PictureFormat::bmp;
    int png_level = DEFAULT_PNG_LEVEL;  // 0 to 9, or DEFAULT_PNG_LEVEL
};

// Converts the three archives of the disc that `options.disc` names; the
// first failure, or none.
Result extract_disc(const ExtractOptions& options);
