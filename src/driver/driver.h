// The extraction run: the argument test, the buffers and the three archive
// passes in their fixed order. The passes return their first failure; run
// prints its one line and returns the exit status.
#pragma once

#include <cstdint>

#include "disc.h"
#include "failure.h"
#include "workspace.h"

// Every buffer of a run.
struct Workspace {
    InputBuffer input;
    ImageBuffer image;
    HeapBlock bmp;  // one BMP file at a time, built whole before it is written
    // Image buffer first, then the input buffer and the file buffer; all the
    // requests are made before any is tested. False when any is refused.
    bool allocate();
};

// One of the two picture archives, whose members the sector tables locate.
struct PictureArchive {
    const char* name;              // "EVEGRAPH.BIN"
    int32_t count;                 // members
    const uint8_t* sectors;        // sectors of each member
    const char* countdown_format;  // "EVENT=%3d\r"
    const char* prefix;            // of the output files, "EVEGR_"
};
extern const PictureArchive EVENT_ARCHIVE;
extern const PictureArchive FIGHT_ARCHIVE;

// Converts every member of one picture archive into a 320 x 224, 256-colour BMP.
Result picture_archive_pass(Disc& disc, Workspace& workspace, const PictureArchive& archive);
// Converts the eleven sprite blocks of SD.BIN into 210 BMPs of 40 x 48, 16 colours.
Result sprite_archive_pass(Disc& disc, Workspace& workspace);

// Prints the one line of a failure on standard output.
void print_failure(const Failure& failure);

// The whole run; returns the exit status.
int run(int argc, char** argv);
