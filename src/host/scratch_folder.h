// A folder of the run's own in the system's temporary folder, holding the
// files of a disc unpacked from an archive (.zip, .7z, .gz) while the run
// reads them: the disc is read without anything unpacked into the user's
// folders. Nothing of it outlives the run, and nobody else can name it or
// touch it: its name is random, it is made for the run's user alone, and it
// is removed through a descriptor held on it, never by a name that someone
// could have put another folder under.
//
// On Linux the files are unpacked with no name at all (O_TMPFILE) and get
// their names only when name_files is called, once every file is whole; a run
// that ends in any way before then leaves nothing, with or without a watcher.
// On POSIX systems a watcher process removes the folder as soon as the run's
// process ends in any way (killed too), and the run takes the names away
// itself once its readers have the files open. Windows keeps the name of a
// file while it is open: there each file is open with delete-on-close until
// the disc is closed, so that the system removes it however the run ends, and
// a run removes the folders that no live run holds (a killed run's, empty).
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

// A file written that could not be given its name, and why.
struct UnnamedFile {
    std::string relative;
    SystemError system;
};

// Whether a watcher is started: `none` runs as a run does when the system
// refuses it a process (tests choose it to see what such a run leaves).
enum class Watcher { started, none };

class ScratchFolder {
public:
    // A new scratch folder "kadrix-XXXXXX" (random) in $TMPDIR (else /tmp), or
    // in the folder that GetTempPath names on Windows.
    static Outcome<std::unique_ptr<ScratchFolder>, ScratchFolderError> create(Watcher watcher = Watcher::started);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder that holds the files by name. Where files are unpacked
    // unnamed this is the temporary folder (where they are written) until
    // name_files has made the run's own folder.
    const std::string& path() const { return path_; }
    // Writes a new file at `relative` ('/' between its parts, which must be
    // safe: see packed_archive.h) from what `next` gives; its folders are made
    // on the way. A name written before fails as "File exists". With
    // `sparse_end`, the file is then made that long without writing the rest:
    // those bytes read as zeros and take no room on the disk (a placeholder
    // of the size of an archive's member that is read from the archive).
    std::optional<ScratchError> write_file(const std::string& relative, const NextBytes& next,
                                           std::optional<uint64_t> sparse_end = std::nullopt);
    // Gives every file written so far its name under path(), so that readers
    // can open them; calling it again names those written since.
    std::optional<UnnamedFile> name_files();
    // The readers have every file they need open: the names may go now
    // (on POSIX systems; Windows keeps them until the destructor).
    void release_names();

    // What each system keeps of the folder (descriptors, handles).
    struct Held;

private:
    ScratchFolder();

    std::string path_;
    std::unique_ptr<Held> held_;
};

}  // namespace host
