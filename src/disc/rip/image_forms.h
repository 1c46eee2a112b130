// The forms of disc image that the program knows, read or refused, in one
// table: a row a form, with its extensions, a probe over its first bytes,
// what it is to a user (an image given alone, a sheet, a data track, an
// archive, a playlist, or a form refused with what to do instead), the reader
// that opens it and whether this build has that reader. The argument is
// decided by it (open_disc.cpp, which holds the one switch from a row's
// reader to its opener), so is which member of an archive is tried first
// (packed_disc.cpp), and the rip reader's choice of sheet (rip.cpp); the
// words for a form met where it is not read are made from its row
// (unread_forms.h). It stands here, the lowest place that all of them see.
// Adding a form is one row here and its reader.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "host/readable_file.h"

// The bytes of a file that tell its form, read once for the decision and
// shared by every row's probe: its first bytes, and its last (DiscJuggler
// writes its version word there, no magic at the start).
struct FirstBytes {
    std::string head;  // up to HEAD_BYTES from the start
    std::string tail;  // the last TAIL_BYTES; empty for a file shorter than that
    static constexpr size_t HEAD_BYTES = 512;  // a tar header's magic lies at 257
    static constexpr size_t TAIL_BYTES = 8;
};

// The first and last bytes of an open file; nothing when they cannot be read.
std::optional<FirstBytes> first_bytes(const host::ReadableFile& file);

// The first and last bytes of the regular file at `path`, opened through
// host::host_files(); nothing when it is no regular file or cannot be read.
std::optional<FirstBytes> first_bytes_of(const std::string& path);

// What a form is to the user who gives it.
enum class FormRole {
    alone,     // an image given alone: ISO, CHD, Nero
    sheet,     // a sheet or descriptor, read with the files it names beside it
    track,     // a data file that a sheet names, also read as a raw track given alone
    archive,   // an archive or a compressed file that holds a disc
    playlist,  // a list of discs, one of which is the run's
    refused,   // known and not read as itself: tried as a raw track, named with what to do when no frame layout fits
};

// The reader that opens a form; open_disc.cpp turns it into the opener.
enum class ImageReader {
    cue_sheet,      // a cue sheet and the files it names (rip/)
    toc_sheet,      // a cdrdao table of contents and its files (rip/)
    clonecd_sheet,  // a CloneCD .ccd and the .img of its stem (rip/)
    alcohol_sheet,  // an Alcohol .mds and its .mdf (rip/)
    raw_track,      // a data track alone, its frames told by its content (rip/)
    nero,           // a Nero image, its chunk chain read by the rip reader (rip/nero.h)
    chd,            // a CHD image (chd/, where zlib, liblzma and libFLAC are found)
    playlist,       // an .m3u that names discs (rip/m3u_playlist.h, open_disc.cpp)
    // Archives, read through packed/ where libarchive is found, one reader a kind.
    zip,
    seven_zip,
    gzip,
    ecm,
    rar,
    tar,
    xz,
    bzip2,
    zstd,
};

struct ImageForm {
    const char* name;  // as in "Nero images are not supported by this build"
    std::span<const char* const> extensions;  // lower case, each with its dot
    // Whether a file's bytes are of this form; nullptr for a form known by its
    // extension alone (an ISO's descriptors lie past the first bytes).
    bool (*probe)(const FirstBytes& bytes);
    FormRole role;
    ImageReader reader;
    bool built_in;  // this build has the reader
    // How a file of the form is named where it is not read ("a ZIP archive",
    // to follow "game.zip is "); for a form of no such words, what its first
    // bytes are ("an xz stream", to follow "its first bytes are those of ").
    const char* described;
    // For a refused form, what to do instead, to follow "which is not read; ";
    // for an archive, what to do in a build without its reader. nullptr where
    // the form is told by its first bytes alone (described above).
    const char* advice;
    bool packs_one_file;  // a copy of one file, which may lie beside it as NAME.ext
};

// Every row, in the order that probes are tried.
std::span<const ImageForm> image_forms();

// The form of the regular file at `path` whose first and last bytes are
// `bytes`: an archive that this build reads, by its bytes, when the extension
// names no form or one read by its content (a data track, an ISO, a refused
// form: a "Game.bin" that is a zip);
// else the form that its extension names; nullptr for neither (read as a raw
// track, which its content tells).
const ImageForm* file_form(const std::string& path, const FirstBytes& bytes);

// The form that `path`'s extension (in any case) names, for a name of no
// file to look at (a missing argument, a member of an archive not unpacked
// yet); nullptr for another extension or none.
const ImageForm* named_form(const std::string& path);

// Whether the user gives a form as the disc itself: not a data file that a
// sheet names, nor a refused form.
bool is_given_as_disc(const ImageForm& form);

// The first row whose probe the bytes pass, of the forms named with words
// of their own (those with advice); then the first such row that the
// extension names. nullptr for none. For a file that fits no frame layout.
const ImageForm* worded_form(const std::string& path, const FirstBytes& bytes);

// The first row whose probe the bytes pass, of the forms told by their first
// bytes alone (no advice); nullptr for none.
const ImageForm* form_by_bytes_alone(const FirstBytes& bytes);

// The name of the first file in `folder` (by byte order of names) that is a
// disc image to give instead of the folder: a sheet or descriptor (.cue, .ccd,
// .mds, .toc), an image read alone (.chd, .nrg, .iso), a playlist (.m3u) or an
// archive, not a data file that a sheet names (.bin, .img, .mdf). "" when
// there is none, or the folder cannot be listed. For the words on a folder
// given as the disc that holds no archives: "the folder disc holds Game.cue
// but no EVEGRAPH.BIN: give the cue".
std::string disc_image_in_folder(const std::string& folder);
