// The forms that collections keep discs in and that this program does not
// read, in one table beside image_forms.h: each known by its extension and
// its bytes, named with what to do instead ("game.cdi is a DiscJuggler image,
// which is not read; convert it to cue/bin or CHD"). Consulted when a file
// fits no frame layout (raw_layout.h) and when a file that a sheet names is
// missing but a packed copy of it lies beside it (rip.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/readable_file.h"

// The bytes of a file that tell its form: its first bytes and its last.
struct FileEnds {
    std::string head;  // up to HEAD_BYTES from the start
    std::string tail;  // up to TAIL_BYTES before the end
    static constexpr size_t HEAD_BYTES = 512;  // a tar header's magic lies at 257
    static constexpr size_t TAIL_BYTES = 8;
};

struct UnreadForm {
    const char* extension;                    // lower case, with its dot
    bool (*has_bytes)(const FileEnds& ends);  // whether the file's bytes are of this form
    const char* name;                         // "a DiscJuggler image", to follow "game.cdi is "
    const char* advice;                       // what to do instead, to follow "which is not read; "
    bool packs_one_file;                      // a copy of one file, which may lie beside it as NAME.ext
};

// Every form in the table.
std::span<const UnreadForm> unread_forms();

// The first and last bytes of an open file; nothing when they cannot be read.
std::optional<FileEnds> file_ends(const host::ReadableFile& file);

// The form of a file: by its bytes first, whatever its extension; then by its
// extension alone (a .cdi cut short has no version word). nullptr for none.
const UnreadForm* unread_form(const std::string& path, const FileEnds& ends);

// "game.cdi is a DiscJuggler image, which is not read; convert it to cue/bin or CHD"
std::string unread_form_text(const std::string& path, const UnreadForm& form);

// What the first bytes of a file that is of no form the program knows look
// like, to follow "no known frame layout; ": "its first bytes are those of an
// xz stream", "it is empty", "its first bytes are 3f 2a 00 91 ..., of no form
// known here".
std::string first_bytes_text(const FileEnds& ends);

// For a file that is missing: the first packed copy of it beside it, its name
// with a packed form's extension added ("x.bin.ecm"), worded as "x.bin.ecm
// beside it is ECM-packed, which is not read; unpack it first with ecm2bin".
// Nothing when there is none. The copies are opened through `files`.
std::optional<std::string> packed_copy_beside(const std::string& missing, const host::FileOpener& files);
