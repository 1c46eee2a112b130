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
#include "host/readable_file.h"

// The working space of one thread that decodes hunks: the stored bytes of a
// hunk and the codecs' scratch, shared by every CHD of a chain (one hunk is
// decoded at a time), and for each CHD whose hunks start inside a parent hunk,
// a whole parent hunk (had the first time one is needed).
struct DecodeSpace {
    std::vector<uint8_t> stored, scratch;
    std::array<std::vector<uint8_t>, CHD_MAX_PARENTS> parent_hunks;  // by the depth of the child in the chain
};

struct HunkSource {
    std::unique_ptr<host::ReadableFile> file;  // open for as long as the image is
    std::string path;   // as its opener shows it, for the reasons that name a parent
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
    // The data the hunks hold (`logical_bytes` of them, the last hunk's end
    // left out) and the SHA-1 of that data that the header records; all
    // zeros where chdman records none (an uncompressed CHD).
    uint64_t logical_bytes = 0;
    uint8_t raw_sha1[CHD_SHA1_BYTES] = {};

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

// Decompressed hunks, kept in a few slots a worker. A read of hunk H asks for
// H and the hunks after it up to the end the read gives (reads within an
// archive are sequential, and the hunks past the track read are not its
// data): H alone where the read jumps there (a directory's sector between two
// files), twice as many hunks ahead at each read that goes on from the last,
// up to the slots. A jump thus takes one slot, and the one it takes holds a
// hunk the reads have passed where there is one, so the hunks decoded ahead
// of the reads it left are still there when they come back. The workers,
// each with its own working space and codec state, decompress the wanted
// hunks lowest first, and a reader that finds its hunk
// not yet taken decompresses it itself. Without workers that is the only
// way, one slot, one hunk at a time. A worker is woken for each newly wanted
// hunk, the reader only when the hunk it waits for is done. Only the hunks
// that reads ask for, and the few after them, are ever decoded: a hunk that
// no read needs costs nothing, damaged or not.
class HunkCache {
public:
    // The workers are started here, all at once, through `start_thread`, and
    // none later: where it refuses one, the cache works with those it started
    // before (none: the reader decodes every hunk).
    HunkCache(const HunkSource& source, int threads, const StartDecodeThread& start_thread);
    ~HunkCache();
    HunkCache(const HunkCache&) = delete;
    HunkCache& operator=(const HunkCache&) = delete;

    // Copies `size` bytes from `offset` of hunk `hunk` (as the map numbers it)
    // into `out`; the hunks after it up to `ahead_end` (not included) are
    // decoded ahead for the reads that follow.
    ChdStatus copy(uint32_t hunk, uint32_t offset, uint32_t size, uint8_t* out, uint32_t ahead_end);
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

    void want_from(uint32_t hunk, uint32_t ahead_end);
    bool in_window(uint32_t data_hunk) const;
    Slot* find(uint32_t data_hunk);
    Slot* free_slot();
    Slot* lowest_wanted();
    void decode(Slot& slot, WorkSpace& space, std::unique_lock<std::mutex>& lock);
    ChdStatus decode_caught(uint32_t hunk, std::span<uint8_t> out, WorkSpace& space) const;
    void work();
    ChdStatus ready_slot(uint32_t hunk, uint32_t ahead_end, std::unique_lock<std::mutex>& lock, Slot*& ready);
    // Waits until a worker has decoded data hunk `data_hunk`, or any hunk
    // (ANY_HUNK): the workers wake the reader for nothing else.
    void wait_for(uint32_t data_hunk, std::unique_lock<std::mutex>& lock);

    static constexpr uint32_t NO_HUNK = UINT32_MAX, ANY_HUNK = UINT32_MAX - 1;  // no data hunk has these numbers
    const HunkSource& source_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> window_;  // the data hunks of the last read and those after it
    size_t window_span_ = 1;        // the hunks the window asks for, growing while reads go on in order
    uint32_t left_hunk_ = NO_HUNK;  // the data hunk of the read before the last, which the reads have passed
    WorkSpace reader_space_;
    std::mutex mutex_;
    std::condition_variable wanted_;  // a slot became wanted, or the cache closes
    std::condition_variable done_;    // the slot the reader waits for was decoded
    size_t idle_workers_ = 0;         // waiting on wanted_
    uint32_t reader_waits_for_ = NO_HUNK;  // a data hunk, ANY_HUNK, or NO_HUNK when it does not wait
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

// Called after each hunk a check has taken in, from the calling thread.
using HunkChecked = std::function<void()>;

// Checks every hunk of `source` as chdman verify does: each decoded against
// its map (CRC16), in hunk order, their data against the header's raw SHA-1
// (none recorded: nothing more to check); `threads` decode ahead as the
// reads' do. The fault of the first hunk that does not decode (out_of_memory
// among them), raw_sha1_mismatch, sha1_unavailable, or none. A hunk that
// `source` takes from its parent is decoded and checked as the parent's (its
// fault names the parent); the parent's whole data against its own SHA-1 is
// a check of its own (ChdImage::check_data makes one for each CHD of the chain).
ChdStatus check_every_hunk(const HunkSource& source, int threads, const StartDecodeThread& start_thread,
                           const HunkChecked& checked);
