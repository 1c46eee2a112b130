// The words for a file of a form that is not read where it is met, made from
// its row of the form table (image_forms.h): a refused form named with what
// to do instead ("game.cdi is a DiscJuggler image, which is not read; convert
// it to cue/bin or CHD"), an archive met as a track or beside a sheet named
// with how to read it, any other file told by its first bytes. Said when a
// file fits no frame layout (raw_layout.h) and when a file that a sheet names
// is missing but a packed copy of it lies beside it (rip.cpp).
#pragma once

#include <optional>
#include <string>

#include "disc/rip/image_forms.h"
#include "host/readable_file.h"

// Why the file at `path`, of the first and last bytes `bytes`, fits no frame
// layout, its path first: "/r/game.cdi is a DiscJuggler image, which is not
// read; convert it to cue/bin or CHD", "/r/game.zip is a ZIP archive, which
// is read only when given as the disc", else "/r/x.bin: no known frame layout;
// " and what its first bytes are (first_bytes_text). The path is named as
// `files`, which opened the file, shows it.
std::string unknown_layout_text(const std::string& path, const FirstBytes& bytes, const host::FileOpener& files);

// What the first bytes of a file that is of no form the program names with
// words of their own look like, to follow "no known frame layout; ": "its
// first bytes are those of an xz stream", "it is empty", "its first bytes are
// 3f 2a 00 91 ..., of no form known here".
std::string first_bytes_text(const FirstBytes& bytes);

// For a file that is missing: the first packed copy of it beside it, its name
// with a packed form's extension added ("x.bin.zip"), worded with how to read
// it: "x.bin.zip beside it is a ZIP archive, which is read when given as the
// disc: give /r/x.bin.zip instead" (in a build without archives: "..., which
// this build does not read; unpack it first"). Nothing when there is none.
// The copies are opened through `files`.
std::optional<std::string> packed_copy_beside(const std::string& missing, const host::FileOpener& files);
