// The buffers of every thread that converts pictures: worker 0, the calling
// thread, uses the run's own (workspace.h); the others' are allocated here,
// with the picture before a pass that a replay starts from.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "extract/archive_format.h"
#include "extract/run_options.h"
#include "extract/workspace.h"
#include "output/png.h"

// The buffers one thread converts its items in.
struct Worker {
    InputBuffer* input = nullptr;  // the member's sectors
    ImageBuffer* image = nullptr;  // worker 0: the run's image buffer
    uint8_t* file_buffer = nullptr;  // PICTURE_FILE_BUF_SIZE bytes
    PngCompressor* png = nullptr;    // allocated in a PNG run
    std::array<uint8_t, SPRITE_PALETTE_BYTES + SPRITE_BYTES> sprite{};  // one sprite and its palette
};

class WorkerBuffers {
public:
    // The buffers of `jobs` workers, worker 0's given, and in a PNG run
    // (`encoding`) every worker's compressor; the others' requests are all
    // made before any is tested. False when any is refused.
    bool allocate(int jobs, InputBuffer& input, ImageBuffer& image, HeapBlock& file_buffer, PngCompressor& png,
                  const PictureEncoding& encoding);

    Worker& operator[](int worker) { return workers_[static_cast<size_t>(worker)]; }
    const Worker& operator[](int worker) const { return workers_[static_cast<size_t>(worker)]; }
    // PICTURE_BYTES for the picture before a pass; null with one worker, which never replays.
    uint8_t* pass_start() const { return pass_start_.get(); }

private:
    std::vector<Worker> workers_;
    std::vector<InputBuffer> inputs_;  // of the workers beside the calling thread
    std::vector<ImageBuffer> images_;
    std::vector<HeapBlock> file_buffers_;
    std::vector<PngCompressor> compressors_;
    HeapBlock pass_start_;
};
