#include "disc/chd/hunk_cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "host/sha1.h"

namespace {

// Hunks of the window each worker has ahead of the reader: the one it
// decodes, the one the reader copies from, and enough more that a reader
// coming back from handing blocks to the picture threads finds its next hunks
// done, while the slots stay a small multiple of the workers.
constexpr size_t HUNKS_AHEAD_PER_WORKER = 4;
constexpr size_t CACHE_BUDGET_BYTES = size_t(4) << 20;  // of decompressed hunks, with large hunks

}  // namespace

bool HunkSource::read_at(uint64_t offset, uint8_t* dest, size_t size) const {
    return offset <= file_size && size <= file_size - offset && file->read_at(offset, dest, size);
}

uint32_t HunkSource::data_hunk(uint32_t hunk) const {
    const ChdMapEntry& entry = map[hunk];
    // The map resolves references: the hunk named is never a reference again.
    return entry.type == ChdHunkType::self_reference ? static_cast<uint32_t>(entry.offset) : hunk;
}

ChdStatus HunkSource::decode(uint32_t hunk, std::span<uint8_t> out, DecodeSpace& space) const {
    const ChdMapEntry& entry = map[hunk];
    switch (entry.type) {
        case ChdHunkType::zero:
            std::fill(out.begin(), out.end(), 0);
            break;
        case ChdHunkType::uncompressed:
            if (!read_at(entry.offset, out.data(), out.size())) return ChdError{ChdFault::hunk_unreadable, hunk};
            break;
        case ChdHunkType::self_reference:
            return ChdError{ChdFault::hunk_undecodable, hunk};
        case ChdHunkType::parent:
            return decode_from_parent(entry.offset, out, space);  // the parent checks its own hunks
        default:  // a codec slot
            space.stored.resize(hunk_bytes);
            if (entry.length > hunk_bytes || !read_at(entry.offset, space.stored.data(), entry.length))
                return ChdError{ChdFault::hunk_unreadable, hunk};
            switch (chd_decode_cd_hunk(codecs[static_cast<int>(entry.type)],
                                       std::span<const uint8_t>(space.stored.data(), entry.length), out,
                                       space.scratch)) {
                case ChdDecoded::whole: break;
                case ChdDecoded::undecodable: return ChdError{ChdFault::hunk_undecodable, hunk};
                case ChdDecoded::out_of_memory: return ChdError{ChdFault::out_of_memory, hunk};
            }
            break;
    }
    if (entry.has_crc && chd_crc16(out) != entry.crc16) return ChdError{ChdFault::hunk_crc, hunk};
    return {};
}

// The parent's data from unit `unit` on, a hunk of it: one whole parent hunk,
// or the end of one and the start of the next, each decoded whole into this
// thread's parent hunk. The image's open made sure both lie in the parent.
ChdStatus HunkSource::decode_from_parent(uint64_t unit, std::span<uint8_t> out, DecodeSpace& space) const {
    const uint64_t start = unit * CHD_FRAME_BYTES;
    const auto first = static_cast<uint32_t>(start / hunk_bytes);
    const auto skip = static_cast<uint32_t>(start % hunk_bytes);
    ChdStatus failed;
    if (skip == 0) {
        failed = parent->decode(parent->data_hunk(first), out, space);
    } else {
        std::vector<uint8_t>& whole = space.parent_hunks[depth];
        whole.resize(hunk_bytes);
        failed = parent->decode(parent->data_hunk(first), whole, space);
        if (!failed) {
            std::memcpy(out.data(), whole.data() + skip, hunk_bytes - skip);
            failed = parent->decode(parent->data_hunk(first + 1), whole, space);
        }
        if (!failed) std::memcpy(out.data() + (hunk_bytes - skip), whole.data(), skip);
    }
    if (failed && failed->parent_path.empty()) failed->parent_path = parent->path;
    return failed;
}

HunkCache::HunkCache(const HunkSource& source, int threads, const StartDecodeThread& start_thread) : source_(source) {
    // A few slots a worker, fewer when the hunks are large; at least one more
    // slot than workers, so that the hunk being read is never the one decoding.
    // No more workers than hunks: the others would never have work.
    size_t slots = 1, workers = 0;
    if (threads > 1 && source.hunk_count > 1) {
        const size_t wanted_workers = std::min<size_t>(static_cast<size_t>(threads), source.hunk_count);
        const size_t affordable = std::max<size_t>(2, CACHE_BUDGET_BYTES / source.hunk_bytes);
        slots = std::min(HUNKS_AHEAD_PER_WORKER * wanted_workers + 1, affordable);
        workers = std::min(wanted_workers, slots - 1);
    }
    slots_.resize(slots);
    for (Slot& slot : slots_) slot.data.resize(source.hunk_bytes);
    window_.reserve(slots);
    // The reader's working space is had now, while a failure is still the
    // image's open failure: later, only the codecs ask for memory.
    reader_space_.stored.resize(source.hunk_bytes);
    reader_space_.scratch.resize(source.hunk_bytes);
    // Fewer workers, or none, when threads or their memory cannot be had: the
    // reader decodes what they do not. A worker waits for a wanted hunk and
    // is woken only while it waits, so one missing changes nothing else.
    try {
        workers_.reserve(workers);
        for (size_t i = 0; i < workers; ++i) workers_.push_back(start_thread([this] { work(); }));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

HunkCache::~HunkCache() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wanted_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

bool HunkCache::in_window(uint32_t data_hunk) const {
    return std::find(window_.begin(), window_.end(), data_hunk) != window_.end();
}

HunkCache::Slot* HunkCache::find(uint32_t data_hunk) {
    for (Slot& slot : slots_)
        if (slot.state != State::free && slot.hunk == data_hunk) return &slot;
    return nullptr;
}

// A free slot; else a decoded one out of the window, one that the reads have
// passed (at or before the hunk of the read they left) before one that they
// may still come to.
HunkCache::Slot* HunkCache::free_slot() {
    Slot* done = nullptr;
    for (Slot& slot : slots_) {
        if (slot.state == State::free) return &slot;
        if ((slot.state != State::ready && slot.state != State::failed) || in_window(slot.hunk)) continue;
        const bool passed = left_hunk_ != NO_HUNK && slot.hunk <= left_hunk_;
        if (done == nullptr || passed) done = &slot;
    }
    return done;
}

HunkCache::Slot* HunkCache::lowest_wanted() {
    Slot* lowest = nullptr;
    for (Slot& slot : slots_)
        if (slot.state == State::wanted && (lowest == nullptr || slot.hunk < lowest->hunk)) lowest = &slot;
    return lowest;
}

void HunkCache::want_from(uint32_t hunk, uint32_t ahead_end) {
    const uint32_t first = source_.data_hunk(hunk);
    const bool goes_on = !window_.empty() && (in_window(first) || first == window_.back() + 1);
    window_span_ = goes_on ? std::min(window_span_ * 2, slots_.size()) : 1;
    left_hunk_ = window_.empty() ? NO_HUNK : window_.front();
    window_.clear();
    const uint32_t end = std::min(std::max(ahead_end, hunk + 1), source_.hunk_count);
    for (uint32_t next = hunk; next < end && window_.size() < window_span_; ++next) {
        const uint32_t data = source_.data_hunk(next);
        if (!in_window(data)) window_.push_back(data);
    }
    for (Slot& slot : slots_)
        if (slot.state == State::wanted && !in_window(slot.hunk)) slot.state = State::free;  // read past, or left
    size_t added = 0;
    for (const uint32_t data : window_) {
        if (find(data) != nullptr) continue;
        Slot* const slot = free_slot();
        if (slot == nullptr) break;
        slot->hunk = data;
        slot->state = State::wanted;
        ++added;
    }
    // Only as many workers woken as there are new hunks, and only idle ones.
    for (size_t woken = std::min(added, idle_workers_); woken > 0; --woken) wanted_.notify_one();
}

void HunkCache::decode(Slot& slot, WorkSpace& space, std::unique_lock<std::mutex>& lock) {
    slot.state = State::decoding;
    const uint32_t hunk = slot.hunk;
    lock.unlock();
    const ChdStatus failed = decode_caught(hunk, slot.data, space);
    lock.lock();
    slot.state = failed ? State::failed : State::ready;
    if (failed) slot.error = *failed;
    slot.worker_lacked_memory = failed && failed->fault == ChdFault::out_of_memory && &space != &reader_space_;
    // The reader is the only thread that waits for a decoded hunk: woken when
    // it waits for this one, or for any slot to come free.
    if (reader_waits_for_ == hunk || reader_waits_for_ == ANY_HUNK) done_.notify_one();
}

// A decode whose working space cannot grow fails as out_of_memory, so that no
// exception leaves a worker thread and the reader is told what happened.
ChdStatus HunkCache::decode_caught(uint32_t hunk, std::span<uint8_t> out, WorkSpace& space) const {
    try {
        return source_.decode(hunk, out, space);
    } catch (const std::bad_alloc&) {
        return ChdError{ChdFault::out_of_memory, hunk};
    }
}

void HunkCache::work() {
    WorkSpace space;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!closing_ && lowest_wanted() == nullptr) {
            ++idle_workers_;
            wanted_.wait(lock);
            --idle_workers_;
        }
        if (closing_) return;
        decode(*lowest_wanted(), space, lock);
    }
}

// The slot of hunk `hunk` (as the map numbers it), decoded: by a worker, or
// by the calling reader when no worker has taken it yet.
ChdStatus HunkCache::ready_slot(uint32_t hunk, uint32_t ahead_end, std::unique_lock<std::mutex>& lock, Slot*& ready) {
    const uint32_t data = source_.data_hunk(hunk);
    if (window_.empty() || window_.front() != data) want_from(hunk, ahead_end);
    for (;;) {
        Slot* const slot = find(data);
        if (slot == nullptr) {  // every slot busy with hunks no longer wanted
            wait_for(ANY_HUNK, lock);
            want_from(hunk, ahead_end);
            continue;
        }
        switch (slot->state) {
            case State::ready:
                ready = slot;
                return {};
            case State::failed:
                // A worker's memory may be what was short: the reader tries once itself.
                if (slot->worker_lacked_memory) {
                    decode(*slot, reader_space_, lock);
                    break;
                }
                return slot->error;
            case State::wanted:
                decode(*slot, reader_space_, lock);
                break;
            default:
                wait_for(data, lock);
                break;
        }
    }
}

void HunkCache::wait_for(uint32_t data_hunk, std::unique_lock<std::mutex>& lock) {
    reader_waits_for_ = data_hunk;
    done_.wait(lock);
    reader_waits_for_ = NO_HUNK;
}

ChdStatus HunkCache::copy(uint32_t hunk, uint32_t offset, uint32_t size, uint8_t* out, uint32_t ahead_end) {
    std::unique_lock lock(mutex_);
    Slot* slot = nullptr;
    if (const ChdStatus failed = ready_slot(hunk, ahead_end, lock, slot)) return failed;
    // A ready slot is handed to another hunk only by the reader (want_from).
    lock.unlock();
    std::memcpy(out, slot->data.data() + offset, size);
    return {};
}

ChdStatus check_every_hunk(const HunkSource& source, int threads, const StartDecodeThread& start_thread,
                           const HunkChecked& checked) {
    try {
        HunkCache cache(source, threads, start_thread);
        const bool recorded = std::any_of(std::begin(source.raw_sha1), std::end(source.raw_sha1),
                                          [](uint8_t byte) { return byte != 0; });
        host::Sha1 sha1;
        std::vector<uint8_t> data(source.hunk_bytes);
        for (uint32_t hunk = 0; hunk < source.hunk_count; ++hunk) {
            if (const ChdStatus failed = cache.copy(hunk, 0, source.hunk_bytes, data.data(), source.hunk_count))
                return failed;
            const uint64_t start = uint64_t(hunk) * source.hunk_bytes;
            const uint64_t size = start < source.logical_bytes
                                      ? std::min<uint64_t>(source.hunk_bytes, source.logical_bytes - start)
                                      : 0;
            if (recorded) sha1.add(data.data(), static_cast<size_t>(size));
            if (checked) checked();
        }
        if (!recorded) return {};
        const std::optional<host::Sha1Digest> digest = sha1.digest();
        if (!digest) return ChdError{ChdFault::sha1_unavailable};
        if (std::memcmp(digest->data(), source.raw_sha1, digest->size()) != 0)
            return ChdError{ChdFault::raw_sha1_mismatch};
        return {};
    } catch (const std::bad_alloc&) {  // the cache's slots, the hunk's copy
        return ChdError{ChdFault::out_of_memory};
    }
}
