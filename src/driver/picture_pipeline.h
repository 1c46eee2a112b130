// A picture archive converted by several threads, with everything observable
// exactly as in a sequential run. The calling thread reads the members in
// order and puts the pictures in place strictly in archive order; workers
// decode members and write their files where no one sees them yet. At a
// failure at picture j, the pictures before j are in place, nothing of j or
// later is left behind, and the failure is j's.
//
// A block whose output covers the whole picture does not depend on what the
// image buffer held before. One that does not (a decoded length under
// PICTURE_BYTES, 0 or negative) shows the rest of the picture before it, so it
// is decoded by the calling thread, in order, onto that picture.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pictures.h"

// The buffers of one picture on its way, and the worker's result.
struct PictureSlot {
    InputBuffer input;  // the member's sectors
    ImageBuffer image;
    HeapBlock bmp;
    char name[BMP_NAME_SIZE] = {};
    bool on_caller = false;  // decoded by the calling thread onto the picture before
    bool done = true;        // no worker has it
    int32_t end = 0;         // the decoder's result
    Result failure;          // of writing the file
    PendingFile file;
    bool allocate();
};

class PicturePipeline {
public:
    // Room for `workers` threads at work and the pictures queued for them.
    explicit PicturePipeline(int workers) : workers_wanted_(workers) {}
    ~PicturePipeline() { stop(); }
    PicturePipeline(const PicturePipeline&) = delete;
    PicturePipeline& operator=(const PicturePipeline&) = delete;

    // Allocates every slot's buffers; false when any is refused.
    bool allocate();
    // Converts one archive. `state` is the image buffer of a sequential run:
    // it holds the picture before this archive's first, and afterwards its
    // last; the sprite pass goes on from it.
    Result run(Disc& disc, const PictureArchive& archive, ImageBuffer& state);

private:
    void start();
    void stop();
    void work();
    void dispatch(size_t slot);
    void wait_for(size_t slot);
    // Drops the files of the pictures read after `picture`, and converts them again.
    void release_after(int32_t picture, int32_t next_read);
    void redo_after(int32_t picture, int32_t next_read);

    int workers_wanted_;
    std::vector<PictureSlot> slots_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::vector<size_t> queue_;  // a ring of the slots waiting for a worker, oldest first
    size_t queue_head_ = 0;
    size_t queue_tail_ = 0;
    bool stopping_ = false;
};
