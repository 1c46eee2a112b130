// Why a disc could not be opened, in the disc layer's own terms, and the one
// place that words it as the program's Failure. The readers say what failed,
// which file and why; only the wording knows which archive the run tried
// first, for the open error of a disc that cannot be read at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc/rip/rip_tracks.h"
#include "failure.h"
#include "host/readable_file.h"

enum class DiscFault {
    unreadable,     // no disc can be read from `file` (the argument); `reason` says why
    missing_file,   // `file`, the argument as an image or a name that is no drive letter, does not exist
    not_regular,    // `file`, the argument as an image or a name that is no drive letter, is no regular file
    name_too_long,  // `file`, the argument, is a name or path longer than the system takes
    named_file,     // `file`, which a sheet or descriptor names, is missing or unusable; `reason` says which
    unsupported,    // `file` is an image of a form that this build cannot read; `reason`: the form's name
    memory,         // the names and tracks of the rip `file` cannot be held in memory
};

struct DiscError {
    DiscFault fault;
    std::string file;
    std::string reason{};
};

// The failure that the run reports for `error`: the open error quoting
// "<argument>/<first_archive>" for a disc that cannot be read at all, the open
// error quoting the file itself when it is the image or a file that a sheet
// names, the memory error when a rip cannot be held.
Failure disc_failure(const DiscError& error, const char* first_archive);

// Why a rip cannot be read, in the words of its reader: "<path> line 2:
// unknown track mode 'MODE3/2352'" when the reason concerns a line of the
// sheet, "<path> at byte 92: ..." when a byte of a descriptor; for a file
// that the sheet names, also where it was looked for. The files are named as
// `files`, which opened them, shows them (the host's files by default).
std::string rip_reason(const std::string& path, const RipError& error, const host::FileOpener& files);
std::string rip_reason(const std::string& path, const RipError& error);

// Why an entry of a playlist (rip/m3u_playlist.h) gave no disc for the run.
enum class EntryFault {
    nul_byte,       // a name that holds a NUL byte, which no file name does
    missing,        // no file where the name resolves
    not_regular,    // a folder, a device, a FIFO
    name_too_long,  // the name, or the path it makes, is longer than the system takes
    playlist,       // another playlist, or the playlist itself: a playlist names discs only
    no_disc,        // a disc that cannot be read; `reason` says why
    no_archive,     // a disc without an archive of the run; `reason` says which
};

struct EntryError {
    uint32_t line;
    std::string name;  // as the playlist gives it
    std::string path;  // where it resolved
    EntryFault fault;
    std::string reason{};
};

// Why no entry of `playlist` gave the disc, for standard error: a line for
// each entry tried ("<playlist> line 2: Game (Disc 1).cue is missing (looked
// for ...)"), one for the entries past the cap from `untried_line` (0: none),
// or that the playlist names no disc at all. The playlist and its entries
// are named as `files`, which opened them, shows them.
std::string playlist_reason(const std::string& playlist, const std::vector<EntryError>& entries,
                            uint32_t untried_line, const host::FileOpener& files);
