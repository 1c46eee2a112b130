// Pictures converted by several threads, with everything observable exactly as
// in a sequential run. A reader thread reads the members of an archive in
// order; workers decode them and write their files where no one sees them yet;
// the calling thread shows the count-down and puts the pictures in place
// strictly in archive order. At a failure at picture j, the pictures before j
// are in place, nothing of j or later is left behind, and the failure is j's.
//
// A block whose output covers the whole picture does not depend on what the
// image buffer held before. One that does not (a decoded length under
// PICTURE_BYTES, 0 or negative) shows the rest of the picture before it, so the
// calling thread decodes it, in order, onto that picture.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "extract/pictures.h"

// The buffers of one picture on its way, and the worker's result.
struct PictureSlot {
    InputBuffer input;  // the member's sectors
    ImageBuffer image;
    HeapBlock bmp;
    char name[BMP_NAME_SIZE] = {};
    bool decode = true;      // decode `input` first; otherwise write `view` as it is
    PictureView view = {};
    bool on_caller = false;  // decoded by the calling thread onto the picture before
    bool done = true;        // no worker has it
    int32_t end = 0;         // the decoder's result
    Result failure;          // of writing the file
    PendingFile file;
    bool allocate();
};

class PicturePipeline {
public:
    PicturePipeline(int workers, PictureEncoding encoding) : workers_wanted_(workers), encoding_(encoding) {}
    ~PicturePipeline() { stop(); }
    PicturePipeline(const PicturePipeline&) = delete;
    PicturePipeline& operator=(const PicturePipeline&) = delete;

    // Allocates every slot's buffers; false when any is refused.
    bool allocate();
    // Starts the threads; false when they cannot all be started (the run is
    // then sequential).
    bool start();

    // Converts one picture archive. `state` is the image buffer of a sequential
    // run: it holds the picture before this archive's first, and afterwards its
    // last, from which the sprite pass goes on.
    Result run(Disc& disc, const PictureArchive& archive, ImageBuffer& state);
    // Writes `count` pictures (at most as many as there are slots) as prefix +
    // serial code, serials from `first_serial` on, putting them in place in order.
    Result write_pictures(const PictureView* views, int32_t count, const char* prefix, int32_t first_serial);

private:
    void stop();
    void work();
    void read_members();
    void dispatch(size_t slot);  // with the lock held
    void wait_for(size_t slot);
    // Waits on work_done_ as the calling thread, the only one that does; the
    // others wake it only while it waits, which saves a system call a picture.
    template <typename Ready>
    void wait_as_caller(std::unique_lock<std::mutex>& lock, Ready ready) {
        caller_waiting_ = true;
        work_done_.wait(lock, ready);
        caller_waiting_ = false;
    }
    size_t slot_of(int32_t picture) const { return static_cast<size_t>(picture) % slots_.size(); }
    // Stops the reader between two members and returns how many it has read.
    int32_t pause_reading();
    void resume_reading();
    // A write that failed may have found the room taken by the files of the
    // pictures after it: those are dropped, the write tried alone, and they
    // are converted again.
    void retry_alone(int32_t picture, int32_t submitted, PictureSlot& slot, const PictureView& picture_view);

    int workers_wanted_;
    PictureEncoding encoding_;
    std::vector<PictureSlot> slots_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_ready_;  // for the workers
    std::condition_variable work_done_;   // for the calling thread
    std::condition_variable read_ready_;  // for the reader
    std::vector<size_t> queue_;           // a ring of the slots waiting for a worker, oldest first
    size_t queue_head_ = 0;
    size_t queue_tail_ = 0;
    bool stopping_ = false;
    // The archive being read, guarded by mutex_.
    Disc* disc_ = nullptr;
    const PictureArchive* archive_ = nullptr;
    int32_t next_read_ = 0;
    int32_t committed_ = 0;
    bool reading_paused_ = false;
    bool reader_busy_ = false;
    bool caller_waiting_ = false;
    bool reader_waiting_ = false;
};
