// The runner/ folder owns running the items of a pass, one file each, on one
// thread or several, with everything observable exactly as in a sequential
// run: the threads (the calling one, and helpers kept from pass to pass), the
// window of items under way, putting the finished items in place in item
// order each after its progress line, the wait of an item on the state that
// its predecessor leaves, and the replay that retries a failed write with one
// thread alone. What an item is (a member of an archive, a sprite) and where
// its bytes come from it leaves to an ItemSource. It includes failure.h,
// output/ and the standard library only.
//
// Each thread takes the next item itself (serially, in item order, under the
// take lock: this is where a source reads its disc), converts it (in
// parallel: builds its state, writes its file where no one sees it yet) and
// hands it to the linker: whichever thread finds the next item in order
// finished puts it in place, and the ones after it that are finished too.
// With one job the calling thread does all of it, item by item. Up to WINDOW
// items are under way; threads that find the window full sleep until a batch
// of it is free. At a failure at item j, the items before j are in place,
// nothing of j or later is left behind, and the failure is j's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "failure.h"
#include "output/picture.h"
#include "output/output_file.h"

// The items of one pass, as the runner sees them. Workers are numbered from 0,
// the calling thread; each has buffers of its own, which the source keeps.
class ItemSource {
public:
    virtual ~ItemSource() = default;

    virtual int32_t count() const = 0;
    // Whether each worker holds a state: the one that the last item it built
    // left. An item may be built onto its predecessor's (needs_predecessor),
    // and the last item's state is carried into worker 0 at the end of the
    // pass. Otherwise take builds whatever state there is, serially.
    virtual bool workers_hold_state() const = 0;
    // Keeps the state before the pass, which rebuild starts from; called
    // before the first take where a replay may follow.
    virtual void keep_start() = 0;
    // Serial, in item order, one at a time: takes `item` into `worker`'s
    // buffers. A failure is the item's, and no item after it is taken.
    virtual Result take(int32_t item, int worker) = 0;
    // Right after a take that succeeded, on the same worker: whether the item
    // is built onto the state that its predecessor left.
    virtual bool needs_predecessor(int worker) const = 0;
    // Copies worker `from`'s state into worker `to`'s.
    virtual void copy_state(int from, int to) = 0;
    // In parallel: builds `item`'s state in `worker`, onto what it holds.
    virtual Result build(int32_t item, int worker) = 0;
    // In parallel: writes `item`'s file into `folder`, not in place yet.
    // Message::write means it may have lacked room that later items took.
    virtual Result write(int32_t item, int worker, const OutputFolder& folder, PendingFile& file) = 0;
    // The name that `item`'s file is put in place under.
    virtual void name(int32_t item, char (&name)[PICTURE_NAME_SIZE]) const = 0;
    // Progress, just before `item` is put in place (or its failure returned).
    virtual void show(int32_t item) = 0;
    // Rebuilds in `worker`, one item after another from the state kept by
    // keep_start, the state that the items before `item` leave; it takes
    // them again, as the take lock is held.
    virtual Result rebuild(int32_t item, int worker) = 0;
};

// Starts a thread that runs `body`: std::thread's own start, or in the tests
// one that is refused at the calls they choose. Throws std::system_error when
// the system has no thread to give (a limit of processes or of the address
// space), or std::bad_alloc.
using StartThread = std::function<std::thread(std::function<void()> body)>;

class OrderedRunner {
public:
    static constexpr int32_t WINDOW = 192;  // items under way, one descriptor each: well under 256
    static constexpr int32_t BATCH = 32;    // free places that wake a thread waiting for the window

    // One job never has more than one item under way. With more, the ring has
    // one record beyond the window: an item built onto its predecessor's state
    // reads that one's record while it may already be in place, so the record
    // of the item before the oldest under way must not be reused yet.
    explicit OrderedRunner(int jobs, StartThread start_thread = start_system_thread);
    ~OrderedRunner();
    OrderedRunner(const OrderedRunner&) = delete;
    OrderedRunner& operator=(const OrderedRunner&) = delete;

    // Workers, the calling thread included: the source has buffers for each.
    int jobs() const { return jobs_; }
    // The threads beside the calling one that work the passes: none before
    // the first pass, then as many of the jobs' as could be started.
    size_t helpers() const { return helpers_.size(); }

    // Puts every item of `source` in place in `folder`; the failure of the
    // first item that failed, or none.
    Result run(ItemSource& source, const OutputFolder& folder);

private:
    // One item under way.
    struct ItemRecord {
        PendingFile file;
        Result failure;             // of taking, building or writing
        bool retry = false;         // the write failed, perhaps for room that the items after it took
        bool done = false;          // converted, ready to be put in place
        bool needs_before = false;  // built onto the state of the item before
        bool took_before = false;   // has what it needs of the item before
        bool built = false;         // its state is final, in worker `owner`'s buffers
        int owner = -1;
    };

    static std::thread start_system_thread(std::function<void()> body) { return std::thread(std::move(body)); }
    void start_helpers();
    void help(int worker, int64_t passes_before);
    void work(int worker);
    int32_t take(int worker);
    void convert(int32_t item, int worker, ItemRecord& record);
    void build(int32_t item, int worker, ItemRecord& record);
    void finish(int32_t item, int worker);
    void link_in_order(std::unique_lock<std::mutex>& lock, int worker);
    void retry_alone(std::unique_lock<std::mutex>& lock, int32_t item, int worker);
    void remove_replaced_files(bool all);
    ItemRecord& record(int32_t item) { return records_[static_cast<size_t>(item) % records_.size()]; }
    // Items that may be under way at once.
    int32_t window() const { return jobs_ == 1 ? 1 : WINDOW; }

    int jobs_;
    std::vector<ItemRecord> records_;  // a ring: item i in records_[i % size]
    std::vector<int32_t> holds_;       // the item whose state each worker holds; -1: the one before the pass

    // The pass under way.
    ItemSource* source_ = nullptr;
    const OutputFolder* folder_ = nullptr;
    int32_t total_ = 0;

    std::mutex take_mutex_;  // the order of takes, and every read of the disc
    std::mutex mutex_;       // all below, holds_ and the records' flags
    std::condition_variable window_open_;
    std::condition_variable state_ready_;
    std::condition_variable idle_;
    int32_t count_ = 0;      // items that may be taken (fewer once a take fails)
    int32_t next_take_ = 0;
    int32_t committed_ = 0;
    int busy_ = 0;           // threads between taking an item and finishing it
    int alone_ = -1;         // the worker that goes on alone after a retry, or -1
    bool stop_ = false;
    bool linking_ = false;
    bool window_waiting_ = false;
    int state_waiters_ = 0;
    StartThread start_thread_;
    bool helpers_started_ = false;  // tried once, before the first pass: never again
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
