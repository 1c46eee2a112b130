#include "runner/ordered_runner.h"

#include <cassert>
#include <new>
#include <system_error>
#include <utility>

namespace {

// A step of the source (or the commit) whose memory ran short is the memory
// failure of its item: no exception leaves a thread of the runner, and a
// run short of memory is never reported as damaged data.
template <typename Step>
Result guarded(Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return Failure{Message::memory, ""};
    }
}

// The take lock is held for one item's read: a thread that finds it taken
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

}  // namespace

OrderedRunner::OrderedRunner(int jobs, StartThread start_thread)
    : jobs_(jobs),
      records_(jobs_ == 1 ? 1 : WINDOW + 1),
      holds_(static_cast<size_t>(jobs_)),
      start_thread_(std::move(start_thread)) {
    helpers_.reserve(static_cast<size_t>(jobs_ - 1));
}

OrderedRunner::~OrderedRunner() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quitting_ = true;
    }
    pass_started_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

Result OrderedRunner::run(ItemSource& source, const OutputFolder& folder) {
    source_ = &source;
    folder_ = &folder;
    const int32_t count = source.count();
    total_ = count_ = count;
    next_take_ = committed_ = 0;
    busy_ = 0;
    alone_ = -1;
    stop_ = linking_ = false;
    failed_.reset();
    for (size_t worker = 0; worker < holds_.size(); ++worker) holds_[worker] = worker == 0 ? -1 : -2;
    if (jobs_ > 1) source.keep_start();

    start_helpers();
    {
        // The count of the pass is set with its number, in one step: a helper
        // that sees the pass is counted in it.
        const std::lock_guard<std::mutex> lock(mutex_);
        ++pass_number_;
        helpers_working_ = static_cast<int>(helpers_.size());
    }
    pass_started_.notify_all();
    work(0);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        pass_ended_.wait(lock, [this] { return helpers_working_ == 0; });
    }
    remove_replaced_files(true);

    for (ItemRecord& slot : records_) slot.file.discard();
    if (failed_) return std::move(failed_);
    assert(committed_ == count);
    if (source.workers_hold_state() && count > 0) {
        // The state carried into the next pass: the last item's, in worker 0.
        const int last = record(count - 1).owner;
        assert(holds_[static_cast<size_t>(last)] == count - 1);
        if (last != 0) source.copy_state(last, 0);
    }
    return {};
}

// The threads beside the calling one, started before the first pass and kept
// until the runner goes: each waits for a pass, works it with the others, and
// waits for the next. They are asked for once: where the system gives fewer
// than the jobs, the ones it gave take every item of every pass (none: the
// calling thread alone, as with one job). A thread refused at the first pass
// is not asked for again at a later one, so the threads that work a pass are
// the ones that were waiting for it.
void OrderedRunner::start_helpers() {
    if (helpers_started_ || jobs_ < 2) return;
    helpers_started_ = true;
    const int64_t passes_before = pass_number_;  // written by this thread alone
    try {
        for (int worker = 1; worker < jobs_; ++worker)
            helpers_.push_back(start_thread_([this, worker, passes_before] { help(worker, passes_before); }));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

// A helper works the passes that begin after `passes_before`, each once.
void OrderedRunner::help(int worker, int64_t passes_before) {
    int64_t done = passes_before;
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

void OrderedRunner::work(int worker) {
    for (;;) {
        remove_replaced_files(false);
        const int32_t item = take(worker);
        if (item < 0) {
            remove_replaced_files(true);
            return;
        }
        convert(item, worker, record(item));
        finish(item, worker);
    }
}

// Takes the next item for `worker`, in item order; -1 when there is nothing
// more for it.
int32_t OrderedRunner::take(int worker) {
    lock_spinning(take_mutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_ || (alone_ >= 0 && alone_ != worker) || next_take_ >= count_) {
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
    slot.retry = slot.done = slot.needs_before = slot.took_before = slot.built = false;
    slot.owner = -1;
    lock.unlock();

    Result failed = guarded([&] { return source_->take(item, worker); });
    const bool needs_before = !failed && source_->workers_hold_state() && source_->needs_predecessor(worker);

    lock.lock();
    slot.failure = std::move(failed);
    slot.needs_before = needs_before;
    slot.took_before = !needs_before;
    if (slot.failure) count_ = item + 1;  // nothing after an item that could not be taken
    if (state_waiters_ > 0) state_ready_.notify_all();
    lock.unlock();
    take_mutex_.unlock();
    return item;
}

// Builds the item's state, where the source keeps one in each worker, and
// writes its file where no one sees it yet.
void OrderedRunner::convert(int32_t item, int worker, ItemRecord& slot) {
    if (slot.failure) return;
    if (source_->workers_hold_state()) {
        build(item, worker, slot);
    } else {
        slot.failure = guarded([&] { return source_->build(item, worker); });
    }
    if (slot.failure) return;
    slot.failure = guarded([&] { return source_->write(item, worker, *folder_, slot.file); });
    slot.retry = slot.failure && slot.failure->message == Message::write;
}

// An item that covers its whole state builds onto whatever the worker holds.
// One that does not is built onto a copy of its predecessor's state, taken
// from the worker that built it; that worker keeps its state until the next
// item has what it needs of it.
void OrderedRunner::build(int32_t item, int worker, ItemRecord& slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto wait_until = [&](auto ready) {
        ++state_waiters_;
        state_ready_.wait(lock, ready);
        --state_waiters_;
    };
    const int32_t held = holds_[static_cast<size_t>(worker)];
    if (held >= -1 && held != item - 1) {
        // The item after the one this worker's state holds may still need it.
        wait_until([&] { return committed_ > held + 1 || record(held + 1).took_before; });
    }
    if (slot.needs_before && held != item - 1) {
        // The record of the item before is not reused while this one is under way.
        assert(committed_ <= item);
        if (item > 0) wait_until([&] { return record(item - 1).built; });
        const int from = item == 0 ? 0 : record(item - 1).owner;
        assert(holds_[static_cast<size_t>(from)] == item - 1);  // kept until this item has taken it
        lock.unlock();
        source_->copy_state(from, worker);
        lock.lock();
    }
    slot.took_before = true;
    if (state_waiters_ > 0) state_ready_.notify_all();
    lock.unlock();

    Result failed = guarded([&] { return source_->build(item, worker); });

    lock.lock();
    holds_[static_cast<size_t>(worker)] = item;
    slot.owner = worker;
    slot.built = true;
    if (state_waiters_ > 0) state_ready_.notify_all();
    lock.unlock();
    slot.failure = std::move(failed);
}

void OrderedRunner::finish(int32_t item, int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    record(item).done = true;
    --busy_;
    if (idle_waiting_ && busy_ == 0) idle_.notify_all();
    if (linking_) return;  // the thread that links sees this one when it gets there
    linking_ = true;
    link_in_order(lock, worker);
    linking_ = false;
}

// Puts the finished items in place, in order, each after its progress line.
void OrderedRunner::link_in_order(std::unique_lock<std::mutex>& lock, int worker) {
    while (!stop_ && committed_ < next_take_ && record(committed_).done) {
        const int32_t item = committed_;
        ItemRecord& slot = record(item);
        if (slot.retry && alone_ < 0 && next_take_ > item + 1) {
            retry_alone(lock, item, worker);
            continue;
        }
        lock.unlock();
        source_->show(item);
        Result failed = std::move(slot.failure);
        if (!failed) {
            char name[PICTURE_NAME_SIZE];
            source_->name(item, name);
            failed = guarded([&] { return folder_->commit(slot.file, name); });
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
// this thread alone, as a sequential run would, from the state that a rebuild
// of the items before it leaves.
void OrderedRunner::retry_alone(std::unique_lock<std::mutex>& lock, int32_t item, int worker) {
    alone_ = worker;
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
        failed = guarded([&] { return source_->rebuild(item, worker); });
    }
    lock.lock();
    if (failed) {
        failed_ = std::move(failed);
        stop_ = true;
        return;
    }
    holds_[static_cast<size_t>(worker)] = item - 1;
}

// Removes one earlier file, or all that are waiting.
void OrderedRunner::remove_replaced_files(bool all) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (replaced_head_ != replaced_tail_) {
        const TemporaryName name = replaced_[replaced_head_++ % replaced_.size()];
        lock.unlock();
        folder_->remove_replaced(name.data());
        if (!all) return;
        lock.lock();
    }
}
