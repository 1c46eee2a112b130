// Why a disc could not be opened, in the disc layer's own terms, and the one
// place that words it as the program's Failure. The readers say what failed,
// which file and why; only the wording knows which archive the run tried
// first, for the open error of a disc that cannot be read at all.
#pragma once

#include <string>

#include "failure.h"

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
