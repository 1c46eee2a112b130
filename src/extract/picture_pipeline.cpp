#include "extract/picture_pipeline.h"

#include <cstring>
#include <system_error>

#include "lzss/lzss.h"

namespace {

constexpr size_t NO_SLOT = static_cast<size_t>(-1);

// Decodes a member in its own slot, or takes the slot's picture as it is, and
// writes the file.
void convert(PictureSlot& slot, const PictureEncoding& encoding) {
    if (slot.decode) {
        slot.end = lzss_decode(slot.input.bytes(), 0, slot.image.span());
        if (slot.end < 0) return;
        slot.view = picture_at(slot.image.data());
    }
    slot.failure = write_picture(slot.view, encoding, slot.bmp.get(), slot.name, slot.file);
}

// Whether a member's block leaves part of the picture to the picture before.
bool needs_picture_before(const InputBuffer& input) {
    if (input.delivered < 4) return true;  // not even a length: the caller reports it in order
    return static_cast<int32_t>(get_dword(input.data(), 0)) < PICTURE_BYTES;
}

}  // namespace

bool PictureSlot::allocate() {
    const bool image_ok = image.allocate();
    const bool input_ok = input.allocate(LARGEST_MEMBER_BYTES);
    bmp = allocate_zeroed(PICTURE_FILE_BUF_SIZE);
    return image_ok && input_ok && bmp != nullptr;
}

bool PicturePipeline::allocate() {
    // Every worker busy, one more picture read ahead, and the latest picture
    // kept for a block that needs it.
    slots_ = std::vector<PictureSlot>(static_cast<size_t>(workers_wanted_) + 2);
    queue_.assign(slots_.size() + 1, 0);  // a ring that holds every slot at once
    bool all = true;
    for (PictureSlot& slot : slots_) all = slot.allocate() && all;
    return all;
}

bool PicturePipeline::start() {
    try {
        threads_.emplace_back([this] { read_members(); });
        for (int i = 0; i < workers_wanted_; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        stop();
        return false;
    }
    return true;
}

void PicturePipeline::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    read_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void PicturePipeline::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || queue_head_ != queue_tail_; });
        if (queue_head_ == queue_tail_) return;  // stopping, and nothing left
        const size_t slot = queue_[queue_head_];
        queue_head_ = (queue_head_ + 1) % queue_.size();
        lock.unlock();
        convert(slots_[slot], encoding_);
        lock.lock();
        slots_[slot].done = true;
        if (caller_waiting_) work_done_.notify_one();
    }
}

void PicturePipeline::dispatch(size_t slot) {
    slots_[slot].done = false;
    queue_[queue_tail_] = slot;
    queue_tail_ = (queue_tail_ + 1) % queue_.size();
    work_ready_.notify_one();
}

void PicturePipeline::wait_for(size_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_as_caller(lock, [&] { return slots_[slot].done; });
}

// The reader: members in archive order, never into the slot of the picture
// before the one being put in place.
void PicturePipeline::read_members() {
    const auto slots = static_cast<int32_t>(slots_.size());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        reader_waiting_ = true;
        read_ready_.wait(lock, [&] {
            return stopping_ || (archive_ != nullptr && !reading_paused_ && next_read_ < archive_->count &&
                                 next_read_ - committed_ < slots - 1);
        });
        reader_waiting_ = false;
        if (stopping_) return;
        const int32_t member = next_read_;
        const size_t index = slot_of(member);
        PictureSlot& slot = slots_[index];
        Disc& disc = *disc_;
        const PictureArchive& archive = *archive_;
        reader_busy_ = true;
        lock.unlock();

        slot.input.delivered = disc.read(slot.input.data(), archive.sectors[member] * SECTOR_SIZE);
        picture_name(encoding_, archive.prefix, member, slot.name);
        slot.decode = true;
        slot.on_caller = needs_picture_before(slot.input);
        slot.failure.reset();

        lock.lock();
        ++next_read_;
        reader_busy_ = false;
        if (!slot.on_caller) dispatch(index);
        if (caller_waiting_) work_done_.notify_one();
    }
}

int32_t PicturePipeline::pause_reading() {
    std::unique_lock<std::mutex> lock(mutex_);
    reading_paused_ = true;
    wait_as_caller(lock, [this] { return !reader_busy_; });
    return next_read_;
}

void PicturePipeline::resume_reading() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        reading_paused_ = false;
    }
    read_ready_.notify_one();
}

void PicturePipeline::retry_alone(int32_t picture, int32_t submitted, PictureSlot& slot, const PictureView& view) {
    for (int32_t k = picture + 1; k < submitted; ++k) {
        const size_t index = slot_of(k);
        wait_for(index);
        slots_[index].file.discard();
    }
    slot.failure = write_picture(view, encoding_, slot.bmp.get(), slot.name, slot.file);
    const std::lock_guard<std::mutex> lock(mutex_);
    for (int32_t k = picture + 1; k < submitted; ++k) {
        PictureSlot& later = slots_[slot_of(k)];
        if (later.decode && later.on_caller) continue;  // not converted yet
        later.failure.reset();
        dispatch(slot_of(k));
    }
}

Result PicturePipeline::run(Disc& disc, const PictureArchive& archive, ImageBuffer& state) {
    if (Result failed = disc.open(archive.name)) return failed;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        disc_ = &disc;
        archive_ = &archive;
        next_read_ = committed_ = 0;
    }
    read_ready_.notify_one();

    size_t latest = NO_SLOT;  // the slot that holds the picture before; NO_SLOT: `state` holds it
    Result failed;
    for (int32_t i = 0; i < archive.count && !failed; ++i) {
        const size_t index = slot_of(i);
        PictureSlot& slot = slots_[index];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wait_as_caller(lock, [&] { return next_read_ > i; });
        }
        show_countdown(archive.countdown_format, archive.count - 1 - i);
        if (slot.on_caller) {
            // Decoded onto the picture before, as a sequential run does.
            if (latest != NO_SLOT) std::memcpy(state.data(), slots_[latest].image.data(), PICTURE_BYTES);
            slot.end = lzss_decode(slot.input.bytes(), 0, state.span());
            slot.view = picture_at(state.data());
            if (slot.end >= 0) slot.failure = write_picture(slot.view, encoding_, slot.bmp.get(), slot.name, slot.file);
            latest = NO_SLOT;
        } else {
            wait_for(index);
            latest = index;
        }
        failed = decode_verdict(slot.end, disc, archive.name);
        if (!failed && slot.failure && slot.failure->message == Message::write) {
            retry_alone(i, pause_reading(), slot, slot.view);
            resume_reading();
        }
        if (!failed) failed = slot.failure;
        if (!failed) failed = slot.file.commit(slot.name);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            committed_ = i + 1;
            if (reader_waiting_) read_ready_.notify_one();
        }
    }

    // End the pass; after a failure, let the pictures under way finish and
    // drop their files.
    {
        std::unique_lock<std::mutex> lock(mutex_);
        archive_ = nullptr;
        wait_as_caller(lock, [this] { return !reader_busy_; });
    }
    for (size_t index = 0; index < slots_.size(); ++index) {
        wait_for(index);
        slots_[index].file.discard();
    }
    if (failed) return failed;
    if (latest != NO_SLOT) std::memcpy(state.data(), slots_[latest].image.data(), PICTURE_BYTES);
    disc.close();
    show_completed();
    return {};
}

Result PicturePipeline::write_pictures(const PictureView* views, int32_t count, const char* prefix, int32_t first_serial) {
    const auto slots = static_cast<int32_t>(slots_.size());
    int32_t submitted = 0;
    Result failed;
    for (int32_t j = 0; j < count && !failed; ++j) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (; submitted < count && submitted - j < slots; ++submitted) {
                PictureSlot& slot = slots_[slot_of(submitted)];
                slot.decode = false;
                slot.view = views[submitted];
                picture_name(encoding_, prefix, first_serial + submitted, slot.name);
                slot.failure.reset();
                dispatch(slot_of(submitted));
            }
        }
        PictureSlot& slot = slots_[slot_of(j)];
        wait_for(slot_of(j));
        if (slot.failure && slot.failure->message == Message::write) retry_alone(j, submitted, slot, slot.view);
        failed = slot.failure;
        if (!failed) failed = slot.file.commit(slot.name);
    }
    for (size_t index = 0; index < slots_.size(); ++index) {
        wait_for(index);
        slots_[index].file.discard();
    }
    return failed;
}
