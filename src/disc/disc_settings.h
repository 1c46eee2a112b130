// How the disc readers are configured for a run, resolved once by the command
// line: the readers below take these values as they are. Ground floor of the
// disc layer: it includes nothing but the file interface, so that a higher
// layer's options can hold it without the readers' headers.
#pragma once

#include "host/readable_file.h"

struct DiscSettings {
    // The threads that decompress a CHD image's hunks ahead of the reads, 1 to
    // 64: the job count that -j gives, else at least the jobs and at most 16,
    // the processors the run may use less half the jobs. 1: the reading thread
    // alone. As many threads check a whole image under --verify.
    int chd_threads;
    // What every reader of the disc opens its files through (the disc's
    // folder, image, sheet and the files it names, a CHD and its parents):
    // the host's own files, or an archive's members as they are unpacked.
    // Never null; it outlives the disc.
    const host::FileOpener* files = &host::host_files();
};
