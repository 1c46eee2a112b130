// The files of one disc, each opened once: every reader of the disc (a sheet
// read for its names, then for its tracks; a track's file sized, fitted to its
// frames, read, and checked whole) that asks for the same path gets the same
// open file, opened through the run's FileOpener the first time it is asked
// for. A file that could not be opened is not tried again.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/readable_file.h"

class OnceOpener final : public host::FileOpener {
public:
    explicit OnceOpener(const host::FileOpener& files) : files_(files) {}

    // A handle on the one open file of `path`, which stays open while any
    // handle on it does; nullptr when it could not be opened. Any thread.
    std::unique_ptr<host::ReadableFile> open(const std::string& path) const override;
    std::string shown(const std::string& path) const override { return files_.shown(path); }

private:
    const host::FileOpener& files_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<host::ReadableFile>> opened_;  // nullptr: refused
};
