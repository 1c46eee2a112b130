// The folder that -o names: made with its parents when missing, and taken
// away again when a run that made it fails before writing anything into it.
#pragma once

#include <string>
#include <vector>

#include "failure.h"

struct MadeFolders {
    std::vector<std::string> made;  // the folders this run made, innermost first (host paths)
    // Removes the folders this run made, innermost first, as long as they are empty.
    void remove_if_empty() const;
};

// Makes `folder` and its missing parents ("" is the current folder: nothing to
// make). Fails with the create error naming `folder` as given, the system's
// reason for standard error naming its full path.
Outcome<MadeFolders> make_output_folder(const std::string& folder);
