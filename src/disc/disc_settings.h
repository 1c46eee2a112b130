// How the disc readers are configured for a run, resolved once by the command
// line: the readers below take these values as they are. Ground floor of the
// disc layer: it includes nothing, so that a higher layer's options can hold
// it without the readers' headers.
#pragma once

namespace host {
class FileOpener;
}

struct DiscSettings {
    // The threads that decompress a CHD image's hunks ahead of the reads, 1 to
    // 64: the job count that -j gives, else at least the jobs and at most 16,
    // the processors the run may use less half the jobs. 1: the reading thread
    // alone. As many threads check a whole image under --verify.
    int chd_threads;
    // What a rip's readers open its tracks' files through: the host's own
    // files when null; an archive's member streams for a disc read from an
    // archive (packed_disc.h), which sets it for the disc inside alone.
    const host::FileOpener* files = nullptr;
};
