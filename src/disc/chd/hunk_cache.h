// The hunks of an open CHD image: reading and decompressing one hunk
// (HunkSource, immutable once the image is open, so any thread may use it),
// and a small cache of decompressed hunks that worker threads fill ahead of
// the reads (HunkCache).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "disc/chd/chd.h"
#include "host/host_path.h"

struct HunkSource {
    host::ReadOnlyFile file;
    uint64_t file_size = 0;
    uint32_t hunk_bytes = 0;
    uint32_t hunk_count = 0;
    ChdCodec codecs[4] = {};
    std::vector<ChdMapEntry> map;

    // Whether all `size` bytes at `offset` lie in the file and were read.
    bool read_at(uint64_t offset, uint8_t* dest, size_t size) const;
    // The hunk that holds hunk `hunk`'s data: itself, or the one it refers to.
    uint32_t data_hunk(uint32_t hunk) const;
    // Reads and decompresses data hunk `hunk` into `out` (hunk_bytes) and checks
    // its CRC16; `stored` and `scratch` are the calling thread's working space.
    ChdStatus decode(uint32_t hunk, std::span<uint8_t> out, std::vector<uint8_t>& stored,
                     std::vector<uint8_t>& scratch) const;
};

// Decompressed hunks, kept in a few slots. A read of hunk H asks for H and
// the hunks after it (reads within an archive are sequential); the workers
// decompress the wanted hunks lowest first, and a reader that finds its hunk
// not yet taken decompresses it itself. Without workers that is the only way,
// one slot, one hunk at a time.
class HunkCache {
public:
    HunkCache(const HunkSource& source, int threads);
    ~HunkCache();
    HunkCache(const HunkCache&) = delete;
    HunkCache& operator=(const HunkCache&) = delete;

    // Copies `size` bytes from `offset` of hunk `hunk` (as the map numbers it)
    // into `out`.
    ChdStatus copy(uint32_t hunk, uint32_t offset, uint32_t size, uint8_t* out);

private:
    enum class State : uint8_t { free, wanted, decoding, ready, failed };
    struct Slot {
        uint32_t hunk = 0;  // a data hunk
        State state = State::free;
        ChdError error{ChdFault::hunk_unreadable};
        bool worker_lacked_memory = false;  // failed for memory in a worker, not yet tried by the reader
        std::vector<uint8_t> data;
    };
    struct WorkSpace {
        std::vector<uint8_t> stored, scratch;
    };

    void want_from(uint32_t hunk);
    bool in_window(uint32_t data_hunk) const;
    Slot* find(uint32_t data_hunk);
    Slot* free_slot();
    Slot* lowest_wanted();
    void decode(Slot& slot, WorkSpace& space, std::unique_lock<std::mutex>& lock);
    ChdStatus decode_caught(uint32_t hunk, std::span<uint8_t> out, WorkSpace& space) const;
    void work();

    const HunkSource& source_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> window_;  // the data hunks of the last read and those after it
    WorkSpace reader_space_;
    std::mutex mutex_;
    std::condition_variable wanted_;  // a slot became wanted, or the cache closes
    std::condition_variable done_;    // a slot was decoded
    bool closing_ = false;
    std::vector<std::thread> workers_;
};
