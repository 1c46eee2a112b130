// Output files that appear whole or not at all, in the output folder. A file
// is first written where no reader sees it (an unnamed temporary file on
// Linux, a temporary name in the same folder elsewhere) and put in place under
// its final name only once complete, so a full disk or a killed run never
// leaves a half-written file, and an earlier file of that name stays intact
// until the new one replaces it.
//
// A file that replaces an earlier one is linked to a temporary name and the
// two names are exchanged (renameat2 RENAME_EXCHANGE), and the temporary name,
// which then holds the earlier file, is removed. Unlike a rename over the
// existing name this does not make the file system write the new file back at
// once. Where the exchange is missing the temporary name is renamed over the
// final one. A run killed in between leaves a temporary name of the pattern
// ".NAME.PID.tmp", which remove_leftovers takes away in a later run.
//
// On Windows every file is written under a temporary name ".NAME.PID-TAG.tmp"
// and put in place with MoveFileEx, which replaces an earlier file in one
// step. TAG tells this run from an earlier process that had the same id (Wine
// hands the first process the same id every time), and a name that is taken
// all the same is tried again under the next TAG.
//
// An interruption (on Windows a console control event: Ctrl+C, Ctrl+Break, a
// closed window; elsewhere SIGINT, SIGTERM, SIGHUP or SIGQUIT) removes the
// temporary names still pending before the process ends; a run killed
// otherwise leaves them, taken away by remove_leftovers.
// What the systems share is in output_file.cpp, the rest in
// output_file_posix.cpp and output_file_win32.cpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "failure.h"
#include "host/host_path.h"

class OutputFolder;

// A temporary name of an output file, ".NAME.PID.tmp" or ".NAME.PID-TAG.tmp".
using TemporaryName = std::array<char, 96>;

// A complete file that is not in place yet. Dropping it without committing
// removes every trace of it. A file put in place may keep its descriptor
// until this object is reused or dropped, so that the thread that commits in
// order need not close it.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    ~PendingFile() { discard(); }

    void discard();
    // After a commit that replaced a file: moves the temporary name that now
    // holds the earlier file into `name` (true), so that the caller removes
    // it (OutputFolder::remove_replaced) when it suits; otherwise dropping
    // this object removes it.
    bool release_replaced(TemporaryName& name);

private:
    friend class OutputFolder;
    const OutputFolder* folder_ = nullptr;  // where the temporary name is
    int descriptor_ = -1;      // an unnamed file still open, or -1
    TemporaryName temporary_{};  // the temporary name of a named file, or ""
    bool committed_ = false;   // in place, its descriptor perhaps not closed yet
};

// Why the output folder cannot be used: its absolute path and the system's words.
struct FolderError {
    std::string folder;
    std::string words;
    // The create failure of the first file that was to go there.
    Failure failure_for(const char* name) const;
};

// The folder that receives the pictures, held open for the whole run.
class OutputFolder {
public:
    // `path` empty: the current folder.
    static Outcome<std::unique_ptr<OutputFolder>, FolderError> open(const std::string& path);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Writes `bytes` as the future content of `name` in this folder. Fails
    // with Message::create when no file can be made there, and with
    // Message::write when the bytes cannot all be written (a full disk); the
    // reason names the file by its full path.
    Result write(PendingFile& file, const char* name, std::span<const uint8_t> bytes) const;
    // Puts the written file in place under `name`, replacing a file of that
    // name. Fails with Message::create (for instance when `name` is a folder).
    Result commit(PendingFile& file, const char* name) const;
    // Removes the temporary names that runs of this program, killed, left
    // here: ".NAME.PID.tmp" or ".NAME.PID-TAG.tmp" where NAME is a prefix,
    // two characters and a three-letter extension. On Linux those whose PID
    // is no running process, or this one under another TAG than this run's;
    // on Windows, whatever their PID, those that no process holds open for
    // writing (a run holds each of its own so until it is put in place).
    void remove_leftovers(std::span<const char* const> prefixes) const;
    // For a file too large to hold in memory, which its writer writes itself
    // and renames over `name` once complete: the full path of a temporary
    // name beside it, ".NAME.PID.tmp" (".NAME.PID-TAG.tmp" on Windows), after
    // removing those that killed runs left for `name` by remove_leftovers'
    // rules (on Windows, a name is left over once no process holds it open for
    // writing); "" when the name does not fit.
    std::string temporary_path_for(const char* name) const;
    // Removes a name that release_replaced gave.
    void remove_replaced(const char* name) const { remove_name(name); }
    // The absolute path of `name` in this folder, as reasons give it.
    std::string full_path(const char* name) const;

private:
    friend class PendingFile;
    OutputFolder() = default;
    Failure failure(Message message, const char* name, int error) const;
    // A new file under a temporary name of `name`, which it sets: its
    // descriptor, or why not.
    Outcome<int, host::SystemError> create_temporary(const char* name, TemporaryName& temporary) const;
    Outcome<int, host::SystemError> open_temporary(const char* temporary) const;
    Result write_named(PendingFile& file, const char* name, std::span<const uint8_t> bytes) const;
    void remove_name(const char* name) const;
    // Removes `entry`, a temporary name of the pattern of process `pid` and
    // run `tag` (0 for none), when it is a leftover.
    void remove_if_left_over(const std::string& entry, int pid, uint32_t tag) const;
    // The names in this folder; none when it cannot be listed.
    std::vector<std::string> entry_names() const;

    std::string given_;  // the folder as given; its absolute form is made only for a reason
    uint32_t run_tag_ = 0;  // the TAG of this run's temporary names; 0 for names without one
    // What each system keeps of the folder, and the steps only Linux takes.
    friend struct PendingNames;
    void forget_pending(const std::string& name) const;
    // The temporary names of this run that are still in the folder (Windows:
    // their paths), for an interruption to remove. The lock is held while a
    // name is made and listed, so that none is ever made unlisted.
    mutable std::mutex pending_lock_;
    mutable std::vector<std::string> pending_;
    // The rest, and the steps that only one system takes: output_file_posix.cpp
    // or output_file_win32.cpp defines it.
    struct System;
    std::unique_ptr<System> system_;
};

// Writes and commits in one step.
Result write_file_replacing(const OutputFolder& folder, const char* name, std::span<const uint8_t> bytes);
