// The hunks of an open CHD image: reading and decompressing one hunk, or
// taking it from the parent CHD (HunkSource, immutable once the image is open
// with its parents, so any thread may use it with a working space of its own),
// and a small cache of decompressed hunks that worker threads fill ahead of
// the reads (HunkCache).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "disc/chd/chd.h"
#include "host/host_path.h"

// The working space of one thread that decodes hunks: the stored bytes of a
// hunk and the codecs' scratch, shared by every CHD of a chain (one hunk is
// decoded at a time), and for each CHD whose hunks start inside a parent hunk,
// a whole parent hunk (had the first time one is needed).
struct DecodeSpace {
    std::vector<uint8_t> stored, scratch;
    std::array<std::vector<uint8_t>, CHD_MAX_PARENTS> parent_hunks;  // by the depth of the child in the chain
};

struct HunkSource {
    host::ReadOnlyFile file;
    std::string path;   // as opened, for the reasons that name a parent
    uint64_t file_size = 0;
    uint32_t hunk_bytes = 0;
    uint32_t hunk_count = 0;
    ChdCodec codecs[4] = {};
    std::vector<ChdMapEntry> map;
    // The parent CHD's hunks, for a CHD made against one (chdman -op), of the
    // same hunk size; its own parent in turn. `depth`: 0 for the image, 1 for
    // its parent, and so on.
    std::unique_ptr<HunkSource> parent;
    size_t depth = 0;

    // Whether all `size` bytes at `offset` lie in the file and were read.
    bool read_at(uint64_t offset, uint8_t* dest, size_t size) const;
    // The hunk that holds hunk `hunk`'s data: itself, or the one it refers to.
    uint32_t data_hunk(uint32_t hunk) const;
    // Reads and decompresses data hunk `hunk` into `out` (hunk_bytes) and checks
    // its CRC16, or takes it from the parent; `space` is the calling thread's.
    // A fault of a parent's hunk names that parent (parent_path) and its hunk.
    ChdStatus decode(uint32_t hunk, std::span<uint8_t> out, DecodeSpace& space) const;

private:
    ChdStatus decode_from_parent(uint64_t unit, std::span<uint8_t> out, DecodeSpace& space) const;
};

// The SHA-1 of the hunks' data in hunk order, as the header records it.
class RawDigest;

// Decompressed hunks, kept in a few slots a worker. A read of hunk H asks for
// H and the hunks after it (reads within an archive are sequential); the
// workers, each with its own working space and codec state, decompress the
// wanted hunks lowest first, and a reader that finds its hunk not yet taken
// decompresses it itself. Without workers that is the only way, one slot, one
// hunk at a time. A worker is woken for each newly wanted hunk, the reader
// only when the hunk it waits for is done.
//
// Every hunk's data also enters the SHA-1 of the image's data, in hunk order:
// a read past hunks not yet taken in decodes them first (the workers ahead of
// it), a read of a hunk taken in already adds nothing, and check_digest
// decodes the hunks that no read needed. The first hunk that cannot be
// decoded stops the digest without failing the reads that do not need it.
class HunkCache {
public:
    // `logical_bytes`: how much of the hunks the digest covers. The workers
    // are started here, all at once, through `start_thread`, and none later:
    // where it refuses one, the cache works with those it started before
    // (none: the reader decodes every hunk).
    HunkCache(const HunkSource& source, int threads, uint64_t logical_bytes, const StartDecodeThread& start_thread);
    ~HunkCache();
    HunkCache(const HunkCache&) = delete;
    HunkCache& operator=(const HunkCache&) = delete;

    // Copies `size` bytes from `offset` of hunk `hunk` (as the map numbers it)
    // into `out`.
    ChdStatus copy(uint32_t hunk, uint32_t offset, uint32_t size, uint8_t* out);
    // Takes every hunk not yet taken into the digest, then compares it with
    // `expected`: raw_sha1_mismatch when it differs, the fault of the first
    // hunk that could not be decoded, or none. Asked again, the same answer.
    // Where the program is built without SHA-1, none.
    ChdStatus check_digest(const uint8_t (&expected)[20]);
    // The worker threads started: at most the threads asked for, and no more
    // than the image has hunks or the slots can keep busy.
    size_t workers() const { return workers_.size(); }

private:
    enum class State : uint8_t { free, wanted, decoding, ready, failed };
    struct Slot {
        uint32_t hunk = 0;  // a data hunk
        State state = State::free;
        ChdError error{ChdFault::hunk_unreadable};
        bool worker_lacked_memory = false;  // failed for memory in a worker, not yet tried by the reader
        std::vector<uint8_t> data;
    };
    using WorkSpace = DecodeSpace;

    void want_from(uint32_t hunk);
    bool in_window(uint32_t data_hunk) const;
    Slot* find(uint32_t data_hunk);
    Slot* free_slot();
    Slot* lowest_wanted();
    void decode(Slot& slot, WorkSpace& space, std::unique_lock<std::mutex>& lock);
    ChdStatus decode_caught(uint32_t hunk, std::span<uint8_t> out, WorkSpace& space) const;
    void work();
    ChdStatus ready_slot(uint32_t hunk, std::unique_lock<std::mutex>& lock, Slot*& ready);
    // Waits until a worker has decoded data hunk `data_hunk`, or any hunk
    // (ANY_HUNK): the workers wake the reader for nothing else.
    void wait_for(uint32_t data_hunk, std::unique_lock<std::mutex>& lock);
    void digest_before(uint32_t hunk, std::unique_lock<std::mutex>& lock);
    void take_in(const Slot& slot);

    const HunkSource& source_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> window_;  // the data hunks of the last read and those after it
    WorkSpace reader_space_;
    std::mutex mutex_;
    std::condition_variable wanted_;  // a slot became wanted, or the cache closes
    std::condition_variable done_;    // the slot the reader waits for was decoded
    size_t idle_workers_ = 0;         // waiting on wanted_
    static constexpr uint32_t NO_HUNK = UINT32_MAX, ANY_HUNK = UINT32_MAX - 1;  // no data hunk has these numbers
    uint32_t reader_waits_for_ = NO_HUNK;  // a data hunk, ANY_HUNK, or NO_HUNK when it does not wait
    bool closing_ = false;
    std::vector<std::thread> workers_;
    uint64_t logical_bytes_;
    std::unique_ptr<RawDigest> digest_;
    uint32_t digested_ = 0;         // hunks taken into the digest
    ChdStatus digest_failure_;      // of the hunk that stopped it
    std::optional<ChdStatus> verdict_;  // of check_digest, once asked
};
