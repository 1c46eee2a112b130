/*
 * Has the host layer make the output folder and keeps the list of folders that this call made, so
 * that a failed run takes away those and no others.
 */
#include "app/output_folder.h"

#include "host/host_path.h"

void MadeFolders::remove_if_empty() const {
    for (const std::string& folder : made)
        if (!host::remove_empty_folder(folder)) return;  // it holds something: so do the ones around it
}

Outcome<MadeFolders> make_output_folder(const std::string& folder) {
    // The empty list leaves remove_if_empty nothing to do.
    if (folder.empty()) return MadeFolders{};
    Outcome<std::vector<std::string>, host::FolderRefusal> made = host::make_folders(folder);
    if (made) return MadeFolders{std::move(*made)};
    return Failure{Message::create, folder, "cannot create the folder " + host::full_path(folder) + ": " + made.error().words};
}
