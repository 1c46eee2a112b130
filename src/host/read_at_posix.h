// Reading a POSIX file descriptor by offset, for the host's readable files
// (ReadOnlyFile, a block device): one loop, shared by the _posix files.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace host {

// Reads exactly `count` bytes at `offset` of `descriptor` into `dest`,
// through pread so that threads may read one descriptor at once; false when
// the file ends first or a read fails (an interrupted read is retried).
inline bool read_exactly_at(int descriptor, uint64_t offset, uint8_t* dest, size_t count) {
    while (count > 0) {
        const ssize_t got = ::pread(descriptor, dest, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        dest += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace host
