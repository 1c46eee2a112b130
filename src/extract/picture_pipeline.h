// Pictures converted by one thread or several, with everything observable
// exactly as in a sequential run. Each thread takes the next item itself (a
// member of a picture archive, read from the disc in archive order under the
// take lock, or the next sprite), converts it (convert_item: decode, build,
// write an unnamed file) and hands it to the linker: whichever thread finds
// the next item in order finished puts it in place, with its count-down line,
// and the ones after it that are finished too. With one job the calling
// thread does all of it, item by item. Up to WINDOW items are under way;
// threads that find the window full sleep until a batch of it is free. At a
// failure at item j, the items before j are in place, nothing of j or later
// is left behind, and the failure is j's.
//
// A block whose output covers the whole picture does not depend on what the
// image buffer held before. One that does not (a decoded length under
// PICTURE_BYTES, 0 or negative) shows the rest of the picture before it, so
// it is decoded onto a copy of that picture, taken from the thread that
// decoded it; that thread keeps its image until the next picture has what it
// needs of it. The sprite blocks are decoded in order as their first sprite is
// taken, onto the run's image buffer, and each sprite is copied out with its
// palette, so sprites of consecutive blocks are converted side by side.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "disc/disc.h"
#include "extract/pictures.h"
#include "extract/workspace.h"

// The buffers one thread converts its items in.
struct Worker {
    int id = 0;
    InputBuffer* input = nullptr;  // the member's sectors
    ImageBuffer* image = nullptr;  // thread 0: the run's image buffer
    uint8_t* bmp = nullptr;        // PICTURE_FILE_BUF_SIZE bytes
    std::array<uint8_t, SPRITE_PALETTE_BYTES + SPRITE_BYTES> sprite{};  // one sprite and its palette
    int32_t holds = -2;            // the picture whose image `image` holds; -1: the one before the pass
};

// One item under way.
struct ItemRecord {
    PendingFile file;
    Result failure;            // of decoding or writing
    bool retry = false;        // the write failed, perhaps for room that the items after it took
    bool done = false;         // converted, ready to be put in place
    bool needs_before = false; // a picture decoded onto the picture before
    bool took_before = false;  // has what it needs of the picture before
    bool decoded = false;      // its image is final, in worker `owner`'s buffer
    int owner = -1;
};

class PicturePipeline {
public:
    static constexpr int32_t WINDOW = 192;  // items under way, one descriptor each: well under 256
    static constexpr int32_t BATCH = 32;    // free places that wake a thread waiting for the window

    // One job never has more than one item under way. With more, the ring has
    // one record beyond the window: a picture decoded onto the one before
    // reads that one's record while it may already be in place, so the record
    // of the item before the oldest under way must not be reused yet.
    PicturePipeline(int jobs, PictureEncoding encoding)
        : jobs_(jobs), records_(jobs_ == 1 ? 1 : WINDOW + 1), encoding_(encoding) {}
    ~PicturePipeline();
    PicturePipeline(const PicturePipeline&) = delete;
    PicturePipeline& operator=(const PicturePipeline&) = delete;

    // Allocates the buffers of the threads beside the calling one, whose
    // buffers are given; false when any is refused.
    bool allocate(InputBuffer& input, ImageBuffer& image, HeapBlock& bmp);

    // Converts the members of `archive`, open on `disc` at its start. The run's
    // image buffer holds the picture before the first, and afterwards the last.
    Result convert_archive(Disc& disc, const PictureArchive& archive, const OutputFolder& folder);
    // Converts the sprites of SD.BIN, whose first SPRITE_ARCHIVE_BYTES are in
    // the calling thread's input buffer, decoding onto the run's image buffer.
    Result convert_sprites(Disc& disc, const OutputFolder& folder);

private:
    Result run(int32_t count);
    void start_helpers();
    void help(Worker& worker);
    void work(Worker& worker);
    int32_t take(Worker& worker);
    void take_item(int32_t item, Worker& worker, ItemRecord& record);
    void decode_sprite_block(int32_t block, ItemRecord& record);
    void convert_item(int32_t item, Worker& worker, ItemRecord& record);
    void decode_picture(int32_t item, Worker& worker, ItemRecord& record);
    void finish(int32_t item, Worker& worker);
    void link_in_order(std::unique_lock<std::mutex>& lock, Worker& worker);
    void retry_alone(std::unique_lock<std::mutex>& lock, int32_t item, Worker& worker);
    Result replay(int32_t item, Worker& worker);
    void remove_replaced_files(bool all);
    void name_of(int32_t item, char (&name)[PICTURE_NAME_SIZE]) const;
    void show(int32_t item) const;
    ItemRecord& record(int32_t item) { return records_[static_cast<size_t>(item) % records_.size()]; }
    // Items that may be under way at once.
    int32_t window() const { return jobs_ == 1 ? 1 : WINDOW; }

    int jobs_;
    std::vector<ItemRecord> records_;  // a ring: item i in records_[i % size]
    PictureEncoding encoding_;
    std::vector<Worker> workers_;
    std::vector<InputBuffer> inputs_;  // of the threads beside the calling one
    std::vector<ImageBuffer> images_;
    std::vector<HeapBlock> bmps_;
    HeapBlock pass_start_;             // the image before the pass, for a replay

    // The pass under way.
    Disc* disc_ = nullptr;
    const PictureArchive* archive_ = nullptr;  // null: the sprite pass
    const OutputFolder* folder_ = nullptr;
    int32_t total_ = 0;
    int32_t sprite_block_start_ = 0;  // where the next sprite block starts in the input
    int32_t sprite_blocks_ = 0;       // sprite blocks decoded

    std::mutex take_mutex_;  // the order of takes, and every read of the disc
    std::mutex mutex_;       // all below, and the records' flags
    std::condition_variable window_open_;
    std::condition_variable picture_ready_;
    std::condition_variable idle_;
    int32_t count_ = 0;      // items that may be taken (fewer once a block fails)
    int32_t next_take_ = 0;
    int32_t committed_ = 0;
    int busy_ = 0;           // threads between taking an item and finishing it
    int alone_ = -1;         // the worker that goes on alone after a retry, or -1
    bool stop_ = false;
    bool linking_ = false;
    bool window_waiting_ = false;
    int picture_waiters_ = 0;
    std::vector<std::thread> helpers_;
    std::condition_variable pass_started_;
    std::condition_variable pass_ended_;
    int64_t pass_number_ = 0;
    int helpers_working_ = 0;  // helpers still in the pass under way
    bool quitting_ = false;
    bool idle_waiting_ = false;
    Result failed_;
    // The earlier files that exchanges put under temporary names, removed by
    // the threads between items rather than by the one that links, since
    // freeing a file can take long (ext4 with online discard: milliseconds).
    std::vector<TemporaryName> replaced_ = std::vector<TemporaryName>(records_.size());
    size_t replaced_head_ = 0;  // guarded by mutex_, counting up; entry i at i % size
    size_t replaced_tail_ = 0;
};
