// How the disc readers are configured for a run, resolved once by the command
// line: the readers below take these values as they are. Ground floor of the
// disc layer: it includes nothing, so that a higher layer's options can hold
// it without the readers' headers.
#pragma once

struct DiscSettings {
    // The threads that decompress a CHD image's hunks ahead of the reads, 1 to
    // 64: the job count that -j gives, else at least the jobs and at most 16,
    // the processors the run may use less half the jobs. 1: the reading thread
    // alone. As many threads check a whole image under --verify.
    int chd_threads;
};
