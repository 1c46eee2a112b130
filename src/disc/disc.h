// Where the archives of a run are found, and reading them.
//
// The argument names a disc image or a drive device (where the image readers
// are built in), or the disc's root folder (it contains a '/', or, on POSIX
// systems, it names an existing folder), or else its first character is a
// drive letter. Messages quote the image or folder, '/', the archive name in
// the first two cases, and "E:\EVEGRAPH.BIN" for drive letter E in the last.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "failure.h"

// One disc, whatever form it has. At most one archive is open at a time.
class Disc {
public:
    virtual ~Disc() = default;
    // The path that messages quote for archive `name` ("EVEGRAPH.BIN").
    virtual std::string path_of(const char* name) const = 0;
    // Opens archive `name` at its start; fails with Message::open, naming the
    // path that the message quotes.
    virtual Result open(const char* name) = 0;
    // Reads up to `size` bytes from the open archive's current position into
    // `dest`; returns how many it delivered.
    virtual int32_t read(uint8_t* dest, int32_t size) = 0;
    virtual void close() = 0;
};

// The disc that the command-line argument names.
std::unique_ptr<Disc> select_disc(const char* argument);
