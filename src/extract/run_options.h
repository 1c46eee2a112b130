// The configuration of one extraction as one value, resolved once by the
// command line (app/command_line.cpp): every default is decided and every
// limit checked there, so that nothing below holds a default or checks a
// limit again. It includes only small headers (the picture formats and the
// disc settings), so that the command line need not see the extraction.
#pragma once

#include <string>

#include "disc/disc_settings.h"
#include "output/picture_format.h"

// The limits of the options, checked by the command line alone.
inline constexpr int MAX_JOBS = 64;
inline constexpr int MAX_PNG_LEVEL = 9;

// The format of the picture files, and the level of PNG files.
struct PictureEncoding {
    PictureFormat format;
    int png_level;  // 0 to MAX_PNG_LEVEL
};

// What one extraction is asked to do, every part of it decided. The members
// have no defaults of their own: whoever makes the value decides them all.
struct RunOptions {
    std::string disc;            // the argument that names the disc, as given
    std::string output_folder;   // where the pictures go; empty: the current folder
    int jobs;                    // pictures converted at a time, 1 to MAX_JOBS
    PictureEncoding pictures;    // the files' format and PNG level
    DiscSettings disc_settings;  // the threads a disc reader may use
    bool verify;                 // the whole image checked as its form allows before anything is converted
};
