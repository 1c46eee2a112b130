#include "app/output_folder.h"

#include <system_error>

#include "host/host_path.h"

namespace fs = std::filesystem;

namespace {

// The folders of `folder` that do not exist yet, innermost first.
std::vector<fs::path> missing_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code error;
    fs::path at = folder.lexically_normal();
    if (!at.has_filename()) at = at.parent_path();  // "out/" is the folder "out"
    for (; !at.empty() && !fs::exists(at, error) && !error; at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    return missing;
}

}  // namespace

void MadeFolders::remove_if_empty() const {
    std::error_code error;
    for (const fs::path& folder : made)
        if (!fs::remove(folder, error)) return;  // it holds something: so do the ones around it
}

Outcome<MadeFolders> make_output_folder(const std::string& folder) {
    if (folder.empty()) return MadeFolders{};
    const fs::path path = host::native_path(folder);
    MadeFolders output{missing_folders(path)};
    std::error_code error;
    fs::create_directories(path, error);
    if (!error && !fs::is_directory(path, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
    if (!error) return output;
    return Failure{Message::create, folder, "cannot create the folder " + host::full_path(folder) + ": " + error.message()};
}
