// Output files that appear whole or not at all. A file is first written where
// no reader sees it (an unnamed temporary file on Linux, a temporary name
// elsewhere) and put in place under its final name only once complete, so a
// full disk or a killed run never leaves a half-written file, and an earlier
// file of that name stays intact until the new one replaces it.
#pragma once

#include <cstdint>
#include <span>

#include "failure.h"

// A complete file that is not in place yet. Dropping it without committing
// removes every trace of it.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    ~PendingFile() { discard(); }

    // Writes `bytes` as the future content of `name` in the current folder.
    // Fails with Message::create when no file can be made there, and with
    // Message::write when the bytes cannot all be written (a full disk).
    Result write(const char* name, std::span<const uint8_t> bytes);
    // Puts the written file in place under `name`, replacing a file of that
    // name. Fails with Message::create (for instance when `name` is a folder).
    // A file put in place may keep its descriptor until this object is reused
    // or dropped, so that a thread that commits in order need not close it.
    Result commit(const char* name);
    void discard();

private:
    int descriptor_ = -1;     // an unnamed file still open, or -1
    char temporary_[96] = {}; // the temporary name of a named file, or ""
    bool committed_ = false;  // in place, its descriptor not closed yet
};

// Writes and commits in one step.
Result write_file_replacing(const char* name, std::span<const uint8_t> bytes);
