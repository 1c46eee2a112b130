#include "disc/chd/hunk_cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace {

constexpr size_t SLOTS_PER_THREAD = 3;
constexpr size_t CACHE_BUDGET_BYTES = size_t(4) << 20;  // of decompressed hunks, with large hunks

}  // namespace

bool HunkSource::read_at(uint64_t offset, uint8_t* dest, size_t size) const {
    return offset <= file_size && size <= file_size - offset && file.read_at(offset, dest, size);
}

uint32_t HunkSource::data_hunk(uint32_t hunk) const {
    const ChdMapEntry& entry = map[hunk];
    // The map resolves references: the hunk named is never a reference again.
    return entry.type == ChdHunkType::self_reference ? static_cast<uint32_t>(entry.offset) : hunk;
}

ChdStatus HunkSource::decode(uint32_t hunk, std::span<uint8_t> out, std::vector<uint8_t>& stored,
                             std::vector<uint8_t>& scratch) const {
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
        default:  // a codec slot
            stored.resize(hunk_bytes);
            if (entry.length > hunk_bytes || !read_at(entry.offset, stored.data(), entry.length))
                return ChdError{ChdFault::hunk_unreadable, hunk};
            switch (chd_decode_cd_hunk(codecs[static_cast<int>(entry.type)],
                                       std::span<const uint8_t>(stored.data(), entry.length), out, scratch)) {
                case ChdDecoded::whole: break;
                case ChdDecoded::undecodable: return ChdError{ChdFault::hunk_undecodable, hunk};
                case ChdDecoded::out_of_memory: return ChdError{ChdFault::out_of_memory, hunk};
            }
            break;
    }
    if (entry.has_crc && chd_crc16(out) != entry.crc16) return ChdError{ChdFault::hunk_crc, hunk};
    return {};
}

HunkCache::HunkCache(const HunkSource& source, int threads) : source_(source) {
    // A few slots a thread, fewer when the hunks are large; at least one more
    // slot than workers, so that the hunk being read is never the one decoding.
    size_t slots = 1, workers = 0;
    if (threads > 1) {
        const size_t affordable = std::max<size_t>(2, CACHE_BUDGET_BYTES / source.hunk_bytes);
        slots = std::min(SLOTS_PER_THREAD * static_cast<size_t>(threads) + 1, affordable);
        workers = std::min(static_cast<size_t>(threads), slots - 1);
    }
    slots_.resize(slots);
    for (Slot& slot : slots_) slot.data.resize(source.hunk_bytes);
    window_.reserve(slots);
    // The reader's working space is had now, while a failure is still the
    // image's open failure: later, only the codecs ask for memory.
    reader_space_.stored.resize(source.hunk_bytes);
    reader_space_.scratch.resize(source.hunk_bytes);
    // Fewer workers, or none, when threads or their memory cannot be had: the
    // reader decodes what they do not.
    try {
        workers_.reserve(workers);
        for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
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

HunkCache::Slot* HunkCache::free_slot() {
    Slot* done = nullptr;
    for (Slot& slot : slots_) {
        if (slot.state == State::free) return &slot;
        if ((slot.state == State::ready || slot.state == State::failed) && !in_window(slot.hunk)) done = &slot;
    }
    return done;
}

HunkCache::Slot* HunkCache::lowest_wanted() {
    Slot* lowest = nullptr;
    for (Slot& slot : slots_)
        if (slot.state == State::wanted && (lowest == nullptr || slot.hunk < lowest->hunk)) lowest = &slot;
    return lowest;
}

void HunkCache::want_from(uint32_t hunk) {
    window_.clear();
    for (uint32_t next = hunk; next < source_.hunk_count && window_.size() < slots_.size(); ++next) {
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
    if (workers_.empty() || added == 0) return;
    if (added == 1)
        wanted_.notify_one();
    else
        wanted_.notify_all();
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
    done_.notify_all();
}

// A decode whose working space cannot grow fails as out_of_memory, so that no
// exception leaves a worker thread and the reader is told what happened.
ChdStatus HunkCache::decode_caught(uint32_t hunk, std::span<uint8_t> out, WorkSpace& space) const {
    try {
        return source_.decode(hunk, out, space.stored, space.scratch);
    } catch (const std::bad_alloc&) {
        return ChdError{ChdFault::out_of_memory, hunk};
    }
}

void HunkCache::work() {
    WorkSpace space;
    std::unique_lock lock(mutex_);
    for (;;) {
        wanted_.wait(lock, [this] { return closing_ || lowest_wanted() != nullptr; });
        if (closing_) return;
        decode(*lowest_wanted(), space, lock);
    }
}

ChdStatus HunkCache::copy(uint32_t hunk, uint32_t offset, uint32_t size, uint8_t* out) {
    const uint32_t data = source_.data_hunk(hunk);
    std::unique_lock lock(mutex_);
    if (window_.empty() || window_.front() != data) want_from(hunk);
    for (;;) {
        Slot* const slot = find(data);
        if (slot == nullptr) {  // every slot busy with hunks no longer wanted
            done_.wait(lock);
            want_from(hunk);
            continue;
        }
        switch (slot->state) {
            case State::ready:
                std::memcpy(out, slot->data.data() + offset, size);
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
                done_.wait(lock);
                break;
        }
    }
}
