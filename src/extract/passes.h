// The extract/ folder owns the extraction of one disc: the three archive
// passes in their fixed order (this file), their pictures and sprites as the
// items that the ordered runner (runner/) converts on one thread or several
// (item_sources.h), the buffers of a run (workspace.h, workers.h), its options
// as the command line resolved them (run_options.h) and every fact of the
// archives (archive_format.h). It includes disc/disc.h and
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
#include "extract/run_options.h"
#include "extract/workspace.h"
#include "output/output_file.h"
#include "output/picture_format.h"
#include "runner/ordered_runner.h"

// Every buffer of a run, all allocated before the first pass.
struct Workspace {
    InputBuffer input;      // a member, or the first SPRITE_ARCHIVE_BYTES of SD.BIN
    ImageBuffer image;      // the run's image buffer: the picture before, carried from pass to pass
    HeapBlock file_buffer;  // one picture file at a time, built whole before it is written
    PngCompressor png;      // the calling thread's, in a PNG run
    PictureEncoding encoding;  // the format of the picture files
    WorkerBuffers workers;     // the calling thread's buffers above, and the other threads' own
    std::unique_ptr<OrderedRunner> runner;  // the calling thread and `jobs - 1` more, kept from pass to pass
    // Image buffer first, then the input buffer and the file buffer, then
    // the other threads' buffers, and in a PNG run (`encoding`, set before)
    // every thread's compressor; all the requests are made before any is
    // tested. False when any is refused.
    bool allocate(int jobs);
};

// Converts every member of one picture archive into a 320 x 224, 256-colour
// picture file in `folder`.
Result picture_archive_pass(Disc& disc, Workspace& workspace, const OutputFolder& folder, const PictureArchive& archive);
// Converts the eleven sprite blocks of SD.BIN into 210 picture files of 40 x 48, 16 colours.
Result sprite_archive_pass(Disc& disc, Workspace& workspace, const OutputFolder& folder);

// How the run shows a notice on standard error: the caller's, so that only
// the program itself prints beside the count-down.
using ShowNotice = void (*)(const std::string& notice);

// Converts the three archives of the disc that `options.disc` names; the
// first failure, or none. The disc's notice (how its argument was read) goes
// to `show_notice` as soon as the disc is open, before anything can fail.
Result extract_disc(const RunOptions& options, ShowNotice show_notice);
