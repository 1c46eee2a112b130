// A folder of the run's own in the system's temporary folder, holding the
// files of a disc unpacked from an archive (.zip, .7z, .gz) while the run
// reads them: the disc is read without anything unpacked into the user's
// folders. Nothing of it outlives the run. On POSIX systems a watcher process
// removes the folder as soon as the run's process ends in any way (killed
// too), and the run takes the names away itself once its readers have the
// files open. Windows keeps the name of a file while it is open: there the run
// removes the folder when the disc is closed, and a run removes the folders
// that runs which are gone left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "failure.h"
#include "host/host_path.h"

namespace host {

// The next bytes of a file being unpacked: an empty span at its end, nothing
// when its source failed (the caller knows why).
using NextBytes = std::function<std::optional<std::span<const uint8_t>>()>;

enum class ScratchFault {
    source,  // NextBytes gave nothing
    system,  // the system refused to make or write the file
};

struct ScratchError {
    ScratchFault fault;
    SystemError system{0};
};

// Why no scratch folder could be made, and where it was to be.
struct ScratchFolderError {
    SystemError system;
    std::string temporary_folder;
};

class ScratchFolder {
public:
    // A new, empty folder "kadrix-PID-N" in $TMPDIR (else /tmp), or in the
    // folder that GetTempPath names on Windows.
    static Outcome<std::unique_ptr<ScratchFolder>, ScratchFolderError> create();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    // Writes a new file at `relative` ('/' between its parts, which must be
    // safe: see packed_archive.h) from what `next` gives; its folders are made
    // on the way.
    std::optional<ScratchError> write_file(const std::string& relative, const NextBytes& next);
    // The readers have every file they need open: the names may go now
    // (on POSIX systems; Windows keeps them until the destructor).
    void release_names();

private:
    ScratchFolder() = default;
    void remove_all();

    std::string path_;
    int watcher_ = -1;  // POSIX: the write end of the pipe that the watcher waits on
};

}  // namespace host
