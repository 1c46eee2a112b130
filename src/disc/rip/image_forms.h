// The disc image forms that the program knows by their extension, in one
// table: the extension, the form's name, the reader that opens it and whether
// this build has that reader. The rips of this folder are dispatched by it
// (rip.cpp), and so is the argument (open_disc.cpp); it stands here, the lowest
// place that reads by extension, so that both see the same facts.
#pragma once

#include <span>
#include <string>

// What reads an image of a form.
enum class ImageReader {
    cue_sheet,      // a cue sheet and the files it names (rip/)
    toc_sheet,      // a cdrdao table of contents and its files (rip/)
    clonecd_sheet,  // a CloneCD .ccd and the .img of its stem (rip/)
    alcohol_sheet,  // an Alcohol .mds and its .mdf (rip/)
    raw_track,      // a data track alone, its frames told by its content (rip/)
    chd,            // a CHD image (chd/, where zlib, liblzma and libFLAC are found)
    nero,           // a Nero image, its chunk chain read by the rip reader (rip/nero.h)
    playlist,       // an .m3u that names discs, one of which is the run's (rip/m3u_playlist.h, open_disc.cpp)
    packed,         // a .zip, .7z or .gz that holds a disc (packed/, where libarchive is found)
};

struct ImageForm {
    const char* extension;  // lower case, with its dot
    const char* name;       // as in "Nero images are not supported by this build"
    ImageReader reader;
    bool built_in;          // this build has the reader
};

// Every known form, one extension each.
std::span<const ImageForm> image_forms();

// The form that `path`'s extension (in any case) names; nullptr for another
// extension or none.
const ImageForm* image_form(const std::string& path);

// Whether a form is read from a sheet or descriptor beside its data files.
bool is_sheet(ImageReader reader);

// The name of the first file in `folder` (by byte order of names) that is a
// disc image to give instead of the folder: a sheet or descriptor (.cue, .ccd,
// .mds, .toc), an image read alone (.chd, .nrg, .iso) or a playlist (.m3u), not a data file that
// a sheet names (.bin, .img, .mdf). "" when there is none, or the folder
// cannot be listed. For the words on a folder given as the disc that holds no
// archives: "the folder disc holds Game.cue but no EVEGRAPH.BIN: give the cue".
std::string disc_image_in_folder(const std::string& folder);
