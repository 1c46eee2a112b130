#include "extract/picture_pipeline.h"

#include <cassert>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "lzss/lzss.h"

namespace {

// The take lock is held for one member's read: a thread that finds it taken
// spins that long rather than sleeping, since waking it again would cost
// more than the read.
void lock_spinning(std::mutex& mutex) {
    for (int round = 0; round < 2000; ++round) {
        if (mutex.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
    mutex.lock();
}

// Whether a member's block covers the whole picture, so that it needs
// nothing of the picture before (a block cut before its length also does
// not: decoding it fails whatever the image holds).
bool covers_picture(const InputBuffer& input) {
    const std::optional<int32_t> length = lzss_decoded_length(input.bytes(), 0);
    return !length || *length >= PICTURE_BYTES;
}

}  // namespace

bool PicturePipeline::allocate(InputBuffer& input, ImageBuffer& image, HeapBlock& bmp) {
    const auto helpers = static_cast<size_t>(jobs_ - 1);
    inputs_ = std::vector<InputBuffer>(helpers);
    images_ = std::vector<ImageBuffer>(helpers);
    bmps_ = std::vector<HeapBlock>(helpers);
    bool all = true;
    for (size_t i = 0; i < helpers; ++i) {
        all = inputs_[i].allocate(LARGEST_MEMBER_BYTES) && all;
        all = images_[i].allocate() && all;
        bmps_[i] = allocate_zeroed(PICTURE_FILE_BUF_SIZE);
        all = bmps_[i] != nullptr && all;
    }
    if (helpers > 0) {
        pass_start_ = allocate_zeroed(PICTURE_BYTES);
        all = pass_start_ != nullptr && all;
    }
    workers_ = std::vector<Worker>(static_cast<size_t>(jobs_));
    workers_[0].input = &input;
    workers_[0].image = &image;
    workers_[0].bmp = bmp.get();
    for (size_t i = 0; i < helpers; ++i) {
        workers_[i + 1].id = static_cast<int>(i + 1);
        workers_[i + 1].input = &inputs_[i];
        workers_[i + 1].image = &images_[i];
        workers_[i + 1].bmp = bmps_[i].get();
    }
    return all;
}

Result PicturePipeline::convert_archive(Disc& disc, const PictureArchive& archive, const OutputFolder& folder) {
    disc_ = &disc;
    archive_ = &archive;
    folder_ = &folder;
    return run(archive.count);
}

Result PicturePipeline::convert_sprites(Disc& disc, const OutputFolder& folder) {
    disc_ = &disc;
    archive_ = nullptr;
    folder_ = &folder;
    sprite_block_start_ = 0;
    sprite_blocks_ = 0;
    return run(SPRITE_COUNT);
}

Result PicturePipeline::run(int32_t count) {
    total_ = count_ = count;
    next_take_ = committed_ = 0;
    busy_ = 0;
    alone_ = -1;
    stop_ = linking_ = false;
    failed_.reset();
    for (Worker& worker : workers_) worker.holds = worker.id == 0 ? -1 : -2;
    if (pass_start_) std::memcpy(pass_start_.get(), workers_[0].image->data(), PICTURE_BYTES);

    start_helpers();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++pass_number_;
        helpers_working_ = static_cast<int>(helpers_.size());
    }
    pass_started_.notify_all();
    work(workers_[0]);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        pass_ended_.wait(lock, [this] { return helpers_working_ == 0; });
    }
    remove_replaced_files(true);

    for (ItemRecord& record : records_) record.file.discard();
    if (failed_) return std::move(failed_);
    assert(committed_ == count);
    if (archive_ != nullptr && count > 0) {
        // The bytes carried into the next pass: the last picture, in the run's image buffer.
        const Worker& last = workers_[static_cast<size_t>(record(count - 1).owner)];
        assert(last.holds == count - 1);
        if (last.id != 0) std::memcpy(workers_[0].image->data(), last.image->data(), PICTURE_BYTES);
    }
    return {};
}

// The threads beside the calling one, started at the first pass and kept
// until the pipeline goes: each waits for a pass, works it with the others,
// and waits for the next.
void PicturePipeline::start_helpers() {
    if (!helpers_.empty() || workers_.size() < 2) return;
    try {
        for (size_t i = 1; i < workers_.size(); ++i) helpers_.emplace_back([this, i] { help(workers_[i]); });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones started take every item.
    }
}

void PicturePipeline::help(Worker& worker) {
    int64_t done = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            pass_started_.wait(lock, [&] { return quitting_ || pass_number_ != done; });
            if (quitting_) return;
            done = pass_number_;
        }
        work(worker);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (--helpers_working_ == 0) pass_ended_.notify_one();
    }
}

PicturePipeline::~PicturePipeline() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quitting_ = true;
    }
    pass_started_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

void PicturePipeline::work(Worker& worker) {
    for (;;) {
        remove_replaced_files(false);
        const int32_t item = take(worker);
        if (item < 0) {
            remove_replaced_files(true);
            return;
        }
        convert_item(item, worker, record(item));
        finish(item, worker);
    }
}

// Takes the next item for `worker` and reads what it needs of the archive, in
// archive order; -1 when there is nothing more for it.
int32_t PicturePipeline::take(Worker& worker) {
    lock_spinning(take_mutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_ || (alone_ >= 0 && alone_ != worker.id) || next_take_ >= count_) {
            lock.unlock();
            take_mutex_.unlock();
            return -1;
        }
        if (next_take_ - committed_ < window()) break;
        window_waiting_ = true;  // woken once a batch of the window is free
        window_open_.wait(lock);
    }
    const int32_t item = next_take_++;
    ++busy_;
    // The record was last used by an item before committed_ - 1, which is in place.
    assert(item - committed_ < window() && (jobs_ == 1 || item - static_cast<int32_t>(records_.size()) < committed_ - 1));
    ItemRecord& slot = record(item);
    slot.failure.reset();
    slot.retry = slot.done = slot.needs_before = slot.took_before = slot.decoded = false;
    slot.owner = -1;
    lock.unlock();

    take_item(item, worker, slot);

    lock.lock();
    slot.needs_before = archive_ != nullptr && !covers_picture(*worker.input);
    slot.took_before = !slot.needs_before;
    if (slot.failure) count_ = item + 1;  // a sprite block that failed: nothing after it
    if (picture_waiters_ > 0) picture_ready_.notify_all();
    lock.unlock();
    take_mutex_.unlock();
    return item;
}

void PicturePipeline::take_item(int32_t item, Worker& worker, ItemRecord& slot) {
    if (archive_ != nullptr) {
        // Members follow one another and are taken in order: no seek.
        worker.input->delivered = disc_->read(worker.input->data(), archive_->sectors[item] * SECTOR_SIZE);
        return;
    }
    const int32_t block = block_holding_sprite(item);
    if (block == sprite_blocks_) decode_sprite_block(block, slot);
    if (slot.failure) return;
    // Every sprite of a block shares the block's 16 colour words, and each is
    // moved to the place of sprite 0 before it is written. The move matters
    // beyond this block: a next block too short to cover its sprites shows
    // what this one left there, as the format has always been read.
    uint8_t* const image = workers_[0].image->data();
    uint8_t* const first_sprite = image + SPRITE_PALETTE_BYTES;
    const int32_t j = item - first_sprite_of(block);
    std::memcpy(worker.sprite.data(), image, SPRITE_PALETTE_BYTES);
    std::memcpy(worker.sprite.data() + SPRITE_PALETTE_BYTES, first_sprite + j * SPRITE_BYTES, SPRITE_BYTES);
    if (j == sprites_of_block(block) - 1) std::memcpy(first_sprite, first_sprite + j * SPRITE_BYTES, SPRITE_BYTES);
}

void PicturePipeline::decode_sprite_block([[maybe_unused]] int32_t block, ItemRecord& slot) {
    // The bytes carried from the block before: its last sprite in the place of sprite 0.
    assert(block == 0 || std::memcmp(workers_[0].image->data() + SPRITE_PALETTE_BYTES,
                                     workers_[0].image->data() + SPRITE_PALETTE_BYTES +
                                         (sprites_of_block(block - 1) - 1) * SPRITE_BYTES,
                                     SPRITE_BYTES) == 0);
    const int32_t end = lzss_decode(workers_[0].input->bytes(), sprite_block_start_, workers_[0].image->span());
    slot.failure = decode_verdict(end, *disc_, SPRITE_ARCHIVE);
    // The next block starts on the first sector boundary at or after this end.
    if (!slot.failure) sprite_block_start_ = (end + SECTOR_SIZE - 1) & ~(SECTOR_SIZE - 1);
    ++sprite_blocks_;
}

// Decides and writes one picture: decoded in the worker's image, onto the
// picture before where the block needs it, or the sprite taken out; then its
// file built and written where no one sees it yet.
void PicturePipeline::convert_item(int32_t item, Worker& worker, ItemRecord& slot) {
    PictureView view{};
    if (archive_ != nullptr) {
        decode_picture(item, worker, slot);
        view = picture_at(worker.image->data());
    } else {
        view = {SPRITE_WIDTH, SPRITE_HEIGHT, 16, worker.sprite.data(), worker.sprite.data() + SPRITE_PALETTE_BYTES};
    }
    if (slot.failure) return;
    char name[PICTURE_NAME_SIZE];
    name_of(item, name);
    slot.failure = write_picture(*folder_, view, encoding_, worker.bmp, name, slot.file);
    slot.retry = slot.failure && slot.failure->message == Message::write;
}

void PicturePipeline::decode_picture(int32_t item, Worker& worker, ItemRecord& slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto wait_until = [&](auto ready) {
        ++picture_waiters_;
        picture_ready_.wait(lock, ready);
        --picture_waiters_;
    };
    const int32_t held = worker.holds;
    if (held >= -1 && held != item - 1) {
        // The picture after the one this image holds may still need it.
        wait_until([&] { return committed_ > held + 1 || record(held + 1).took_before; });
    }
    if (slot.needs_before && held != item - 1) {
        // The record of the picture before is not reused while this one is under way.
        assert(committed_ <= item);
        if (item > 0) wait_until([&] { return record(item - 1).decoded; });
        const Worker& from = item == 0 ? workers_[0] : workers_[static_cast<size_t>(record(item - 1).owner)];
        assert(from.holds == item - 1);  // kept until this picture has taken it
        lock.unlock();
        std::memcpy(worker.image->data(), from.image->data(), PICTURE_BYTES);
        lock.lock();
    }
    slot.took_before = true;
    if (picture_waiters_ > 0) picture_ready_.notify_all();
    lock.unlock();

    const int32_t end = lzss_decode(worker.input->bytes(), 0, worker.image->span());

    lock.lock();
    worker.holds = item;
    slot.owner = worker.id;
    slot.decoded = true;
    if (picture_waiters_ > 0) picture_ready_.notify_all();
    lock.unlock();
    slot.failure = decode_verdict(end, *disc_, archive_->name);
}

void PicturePipeline::finish(int32_t item, Worker& worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    record(item).done = true;
    --busy_;
    if (idle_waiting_ && busy_ == 0) idle_.notify_all();
    if (linking_) return;  // the thread that links sees this one when it gets there
    linking_ = true;
    link_in_order(lock, worker);
    linking_ = false;
}

// Puts the finished items in place, in order, each after its count-down line.
void PicturePipeline::link_in_order(std::unique_lock<std::mutex>& lock, Worker& worker) {
    while (!stop_ && committed_ < next_take_ && record(committed_).done) {
        const int32_t item = committed_;
        ItemRecord& slot = record(item);
        if (slot.retry && alone_ < 0 && next_take_ > item + 1) {
            retry_alone(lock, item, worker);
            continue;
        }
        lock.unlock();
        show(item);
        Result failed = std::move(slot.failure);
        if (!failed) {
            char name[PICTURE_NAME_SIZE];
            name_of(item, name);
            failed = folder_->commit(slot.file, name);
        }
        lock.lock();
        if (failed) {
            failed_ = std::move(failed);
            stop_ = true;
            window_open_.notify_all();
            return;
        }
        ++committed_;
        if (replaced_tail_ - replaced_head_ < replaced_.size() &&
            slot.file.release_replaced(replaced_[replaced_tail_ % replaced_.size()]))
            ++replaced_tail_;  // otherwise removed when the record is reused
        if (window_waiting_ && next_take_ - committed_ <= window() - BATCH) {
            window_waiting_ = false;
            window_open_.notify_all();
        }
    }
}

// A write that failed may have found the room taken by the files of the items
// after it. Those are dropped, and the pass goes on from the failed item with
// this thread alone, as a sequential run would, from the image state that a
// replay of the items before it rebuilds.
void PicturePipeline::retry_alone(std::unique_lock<std::mutex>& lock, int32_t item, Worker& worker) {
    alone_ = worker.id;
    window_open_.notify_all();
    idle_waiting_ = true;
    idle_.wait(lock, [this] { return busy_ == 0; });
    idle_waiting_ = false;
    for (int32_t k = item; k < next_take_; ++k) record(k).file.discard();
    next_take_ = item;
    count_ = total_;
    lock.unlock();
    Result failed;
    {
        const std::lock_guard<std::mutex> taking(take_mutex_);
        failed = replay(item, worker);
    }
    lock.lock();
    if (failed) {
        failed_ = std::move(failed);
        stop_ = true;
    }
}

Result PicturePipeline::replay(int32_t item, Worker& worker) {
    assert(pass_start_);
    if (archive_ == nullptr) {
        std::memcpy(workers_[0].image->data(), pass_start_.get(), PICTURE_BYTES);
        sprite_block_start_ = 0;
        sprite_blocks_ = 0;
        ItemRecord scratch;
        for (int32_t k = 0; k < item; ++k) take_item(k, worker, scratch);
        return {};
    }
    disc_->close();
    if (Result failed = disc_->open(archive_->name)) return failed;
    std::memcpy(worker.image->data(), pass_start_.get(), PICTURE_BYTES);
    for (int32_t k = 0; k < item; ++k) {
        take_item(k, worker, record(item));
        lzss_decode(worker.input->bytes(), 0, worker.image->span());
    }
    worker.holds = item - 1;
    return {};
}

// Removes one earlier file, or all that are waiting.
void PicturePipeline::remove_replaced_files(bool all) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (replaced_head_ != replaced_tail_) {
        const TemporaryName name = replaced_[replaced_head_++ % replaced_.size()];
        lock.unlock();
        folder_->remove_replaced(name.data());
        if (!all) return;
        lock.lock();
    }
}

void PicturePipeline::name_of(int32_t item, char (&name)[PICTURE_NAME_SIZE]) const {
    picture_file_name(encoding_.format, archive_ != nullptr ? archive_->prefix : SPRITE_PREFIX, item, name);
}

void PicturePipeline::show(int32_t item) const {
    if (archive_ != nullptr) {
        show_countdown(archive_->countdown_format, archive_->count - 1 - item);
        return;
    }
    const int32_t block = block_holding_sprite(item);
    if (item == first_sprite_of(block)) show_countdown(SPRITE_COUNTDOWN_FORMAT, SPRITE_BLOCKS - 1 - block);
}
