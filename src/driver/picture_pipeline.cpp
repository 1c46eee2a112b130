#include "picture_pipeline.h"

#include <cstring>
#include <system_error>

#include "lzss/lzss.h"

namespace {

constexpr size_t NO_SLOT = static_cast<size_t>(-1);

// Decodes a member in its own slot and writes its file.
void convert(PictureSlot& slot) {
    slot.end = lzss_decode(slot.input.bytes(), 0, slot.image.span());
    if (slot.end >= 0) slot.failure = write_picture(picture_at(slot.image.data()), slot.bmp.get(), slot.name, slot.file);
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
    bmp = allocate_zeroed(BMP_BUF_SIZE);
    return image_ok && input_ok && bmp != nullptr;
}

bool PicturePipeline::allocate() {
    // Every worker busy, one more picture read ahead, and the latest picture
    // kept for a block that needs it.
    slots_ = std::vector<PictureSlot>(static_cast<size_t>(workers_wanted_) + 2);
    queue_.assign(slots_.size(), 0);
    bool all = true;
    for (PictureSlot& slot : slots_) all = slot.allocate() && all;
    return all;
}

void PicturePipeline::start() {
    if (!workers_.empty()) return;
    for (int i = 0; i < workers_wanted_; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads, or none: dispatch() then converts on the calling thread
        }
    }
}

void PicturePipeline::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void PicturePipeline::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || queue_head_ != queue_tail_; });
        if (queue_head_ == queue_tail_) return;  // stopping, and nothing left
        const size_t slot = queue_[queue_head_];
        queue_head_ = (queue_head_ + 1) % queue_.size();
        lock.unlock();
        convert(slots_[slot]);
        lock.lock();
        slots_[slot].done = true;
        work_done_.notify_all();
    }
}

void PicturePipeline::dispatch(size_t slot) {
    if (workers_.empty()) {
        convert(slots_[slot]);
        slots_[slot].done = true;
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_[queue_tail_] = slot;
        queue_tail_ = (queue_tail_ + 1) % queue_.size();
    }
    work_ready_.notify_one();
}

void PicturePipeline::wait_for(size_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_done_.wait(lock, [&] { return slots_[slot].done; });
}

void PicturePipeline::release_after(int32_t picture, int32_t next_read) {
    for (int32_t k = picture + 1; k < next_read; ++k) {
        const auto index = static_cast<size_t>(k % static_cast<int32_t>(slots_.size()));
        if (slots_[index].on_caller) continue;
        wait_for(index);
        slots_[index].file.discard();
    }
}

void PicturePipeline::redo_after(int32_t picture, int32_t next_read) {
    for (int32_t k = picture + 1; k < next_read; ++k) {
        const auto index = static_cast<size_t>(k % static_cast<int32_t>(slots_.size()));
        if (slots_[index].on_caller) continue;
        slots_[index].done = false;
        slots_[index].failure.reset();
        dispatch(index);
    }
}

Result PicturePipeline::run(Disc& disc, const PictureArchive& archive, ImageBuffer& state) {
    if (Result failed = disc.open(archive.name)) return failed;
    start();
    const auto slots = static_cast<int32_t>(slots_.size());
    size_t latest = NO_SLOT;  // the slot that holds the picture before; NO_SLOT: `state` holds it
    int32_t next_read = 0;
    Result failed;

    for (int32_t i = 0; i < archive.count && !failed; ++i) {
        // Read ahead in archive order, never into the slot of the picture before.
        for (; next_read < archive.count && next_read - i < slots - 1; ++next_read) {
            PictureSlot& slot = slots_[static_cast<size_t>(next_read % slots)];
            slot.input.delivered = disc.read(slot.input.data(), archive.sectors[next_read] * SECTOR_SIZE);
            bmp_name(archive.prefix, next_read, slot.name);
            slot.on_caller = needs_picture_before(slot.input);
            slot.done = false;
            slot.failure.reset();
            if (!slot.on_caller) dispatch(static_cast<size_t>(next_read % slots));
        }

        show_countdown(archive.countdown_format, archive.count - 1 - i);
        const auto index = static_cast<size_t>(i % slots);
        PictureSlot& slot = slots_[index];
        if (slot.on_caller) {
            // Decoded onto the picture before, as a sequential run does.
            if (latest != NO_SLOT) std::memcpy(state.data(), slots_[latest].image.data(), PICTURE_BYTES);
            slot.end = lzss_decode(slot.input.bytes(), 0, state.span());
            if (slot.end >= 0) slot.failure = write_picture(picture_at(state.data()), slot.bmp.get(), slot.name, slot.file);
            latest = NO_SLOT;
        } else {
            wait_for(index);
            latest = index;
        }
        failed = decode_verdict(slot.end, disc, archive.name);
        if (!failed && slot.failure && slot.failure->message == Message::write) {
            // The files of the pictures after this one may have taken the room
            // that a sequential run would have had: give it back and try alone.
            release_after(i, next_read);
            slot.failure = write_picture(picture_at(slot.on_caller ? state.data() : slot.image.data()), slot.bmp.get(),
                                         slot.name, slot.file);
            redo_after(i, next_read);
        }
        if (!failed) failed = slot.failure;
        if (!failed) failed = slot.file.commit(slot.name);
    }

    // After a failure, let the pictures under way finish and drop their files.
    for (PictureSlot& slot : slots_) {
        if (!slot.on_caller) wait_for(static_cast<size_t>(&slot - slots_.data()));
        slot.file.discard();
    }
    if (failed) return failed;
    if (latest != NO_SLOT) std::memcpy(state.data(), slots_[latest].image.data(), PICTURE_BYTES);
    disc.close();
    show_completed();
    return {};
}
