// What every disc reader reads a file's bytes through, whatever holds them: a
// regular file of the host (host::ReadOnlyFile, host_path.h), or a member of
// an archive that is decompressed as it is read, so that a zipped set is
// never copied whole to the temporary folder. Readers open their files
// through a FileOpener that the run hands them and never by a path of their
// own, so that each file is opened once and the opener decides what stands
// behind a name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

// A file read by offset. Implementations say which threads may use one.
class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    // The file's bytes.
    virtual uint64_t size() const = 0;
    // Reads exactly `count` bytes at `offset`; false when they are not all
    // there or could not be read.
    virtual bool read_at(uint64_t offset, uint8_t* dest, size_t count) const = 0;
    // Why the last read_at that failed did so, when the file knows more than
    // that it failed (an archive member's check, the archive cut short);
    // empty otherwise.
    virtual std::string failure() const { return {}; }
};

// Opens the files that a disc reader names.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    // The regular file at `path`, open for reading; nullptr when it is no
    // regular file or cannot be opened.
    virtual std::unique_ptr<ReadableFile> open(const std::string& path) const = 0;
    // `path` as the reasons and notices about it name it: its full path
    // (host::full_path) for a file of the host; an opener that stands other
    // files behind a name (an archive's members, unpacked into the temporary
    // folder) names them where the user has them ("…/Game.zip/Game.bin").
    virtual std::string shown(const std::string& path) const;
};

// The opener of the host's own files (ReadOnlyFile).
const FileOpener& host_files();

}  // namespace host
