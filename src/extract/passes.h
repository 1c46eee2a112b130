// The extraction of one disc: the buffers and the three archive passes in
// their fixed order. Each pass returns its first failure, which ends the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disc/disc.h"
#include "failure.h"
#include "extract/picture_pipeline.h"
#include "extract/pictures.h"
#include "extract/workspace.h"
#include "output/picture_format.h"

// Every buffer of a run, all allocated before the first pass.
struct Workspace {
    InputBuffer input;
    ImageBuffer image;  // the image buffer of a sequential run
    HeapBlock bmp;      // one picture file at a time, built whole before it is written
    PictureEncoding encoding;
    std::unique_ptr<PicturePipeline> pipeline;  // when the pictures are converted in parallel
    // Image buffer first, then the input buffer and the file buffer (and, for
    // `jobs` above 1, the buffers of the parallel pictures); all the requests
    // are made before any is tested. False when any is refused.
    bool allocate(int jobs = 1);
};

extern const PictureArchive EVENT_ARCHIVE;
extern const PictureArchive FIGHT_ARCHIVE;

// Converts every member of one picture archive into a 320 x 224, 256-colour
// BMP, in parallel when the workspace has a pipeline.
Result picture_archive_pass(Disc& disc, Workspace& workspace, const PictureArchive& archive);
// Converts the eleven sprite blocks of SD.BIN into 210 BMPs of 40 x 48, 16 colours.
Result sprite_archive_pass(Disc& disc, Workspace& workspace);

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
