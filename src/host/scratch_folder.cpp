// The parts of the scratch folder that every system shares.
#include "host/scratch_folder.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace host {

// The descriptor as a stream that closes it; nullptr (the descriptor closed)
// when none can be made. Each system's file has its own.
std::FILE* descriptor_as_file(int descriptor);

namespace {

// Writes all of `bytes` to `file`; false when the system refuses.
bool write_all(std::FILE* file, std::span<const uint8_t> bytes) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

std::optional<ScratchError> ScratchFolder::write_file(const std::string& relative, const NextBytes& next) {
    const std::string path = path_ + "/" + relative;
    const size_t last = path.find_last_of('/');
    if (last > path_.size() && !create_folders(path.substr(0, last))) return ScratchError{ScratchFault::system, {ENOENT}};
    const auto descriptor = create_new_file(path);
    if (!descriptor) return ScratchError{ScratchFault::system, descriptor.error()};
    std::FILE* file = descriptor_as_file(*descriptor);
    if (file == nullptr) return ScratchError{ScratchFault::system, {ENOMEM}};
    std::optional<ScratchError> failed;
    for (;;) {
        const auto bytes = next();
        if (!bytes) {
            failed = ScratchError{ScratchFault::source};
            break;
        }
        if (bytes->empty()) break;
        if (!write_all(file, *bytes)) {
            failed = ScratchError{ScratchFault::system, {errno != 0 ? errno : EIO}};
            break;
        }
    }
    errno = 0;
    if (std::fclose(file) != 0 && !failed) failed = ScratchError{ScratchFault::system, {errno != 0 ? errno : EIO}};
    return failed;
}

void ScratchFolder::remove_all() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(native_path(path_), ignored);
}

}  // namespace host
