// The ordered runner driven by a fake item source into a real output folder,
// at one, two and several jobs: whatever the threads do, a pass must look as
// a sequential one does. The files come in place in item order, each after
// its progress line; an item built onto its predecessor's state gets exactly
// the state a sequential run gives it; a write that fails while later items
// are under way is retried alone after a rebuild; and at a failure the items
// before it are in place, nothing of it or later is left, and the failure
// returned is the first item's. The source stops a run where the test
// chooses (a write that waits until a later item has been taken), never on
// a timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "output/output_file.h"
#include "runner/ordered_runner.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t ITEMS = 300;  // more than a window, so that the ring of records wraps
constexpr int32_t WINDOW = OrderedRunner::WINDOW;

// Whether item `item` is built onto its predecessor's state: single ones, and
// runs of them, the first item included, within the first window and across
// its end.
constexpr bool builds_onto_before(int32_t item) {
    return item == 0 || item % 5 == 2 || item % 7 == 3 || (item >= 100 && item < 110) ||
           (item >= WINDOW - 4 && item < WINDOW + 8);
}

// The state that `item` leaves, from the state before it.
uint64_t step(uint64_t before, int32_t item) {
    return builds_onto_before(item) ? before * 31 + static_cast<uint64_t>(item) : 1000003u * static_cast<uint64_t>(item + 1);
}

uint64_t state_after(uint64_t state_before, int32_t items);

std::string file_name(const std::string& prefix, int32_t item) {
    char name[PICTURE_NAME_SIZE];
    std::snprintf(name, sizeof name, "%s%03d.TXT", prefix.c_str(), item);
    return name;
}

std::string contents(int32_t item, uint64_t state) { return "item " + std::to_string(item) + " state " + std::to_string(state) + "\n"; }

// The calling thread's number: one of its own for each thread, never reused
// as a thread id may be once its thread has ended.
int thread_number() {
    static std::atomic<int> started{0};
    thread_local const int number = ++started;
    return number;
}

// Where the fake source goes wrong, and where it stops a run.
struct Faults {
    int32_t take_fails = -1;         // its take fails: nothing after it may be taken
    std::array<int32_t, 3> build_fails{-1, -1, -1};  // their builds fail (a data error)
    int32_t write_fails = -1;        // its write fails with Message::write...
    int write_failures = 0;          // ...this many times (INT_MAX: always), then succeeds
    bool rebuild_fails = false;      // a rebuild fails (the disc cannot be opened again)
    int32_t held_write = -1;         // with more than one job, its write waits...
    int32_t held_until_taken = -1;   // ...until this item has been taken
    int32_t take_short = -1;         // memory runs short in its take, build or write:
    int32_t build_short = -1;        // std::bad_alloc, as a read, a decoder or
    int32_t write_short = -1;        // a file name may throw on any thread
};

// The items of a pass: each one's state is built in the worker that converts
// it (`workers_hold_state`) or serially while it is taken, and written as the
// item's file. Every call is checked against what a sequential run does.
class FakeSource final : public ItemSource {
public:
    FakeSource(std::string prefix, int jobs, bool workers_hold_state, uint64_t state_before, const fs::path& folder,
               Faults faults)
        : prefix_(std::move(prefix)), jobs_(jobs), workers_hold_state_(workers_hold_state), folder_(folder),
          faults_(std::move(faults)), state_(static_cast<size_t>(jobs)), taken_(static_cast<size_t>(jobs)),
          out_(static_cast<size_t>(jobs)), serial_state_(state_before) {
        state_[0] = state_before;
        write_failures_left_ = faults_.write_failures;
    }

    int32_t count() const override { return ITEMS; }
    bool workers_hold_state() const override { return workers_hold_state_; }
    void keep_start() override { start_ = workers_hold_state_ ? state_[0] : serial_state_; }

    Result take(int32_t item, int worker) override {
        note_thread();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            takes.push_back(item);
            under_way = std::max(under_way, item + 1 - static_cast<int32_t>(shown.size()));
            taken_count_ = std::max(taken_count_, item + 1);
        }
        taken_changed_.notify_all();
        taken_[static_cast<size_t>(worker)] = item;
        if (item == faults_.take_fails) return Failure{Message::data, file_name(prefix_, item)};
        if (item == faults_.take_short) throw std::bad_alloc();
        if (!workers_hold_state_) out_[static_cast<size_t>(worker)] = serial_state_ = step(serial_state_, item);
        return {};
    }

    bool needs_predecessor(int worker) const override { return builds_onto_before(taken_[static_cast<size_t>(worker)]); }
    void copy_state(int from, int to) override { state_[static_cast<size_t>(to)] = state_[static_cast<size_t>(from)]; }

    Result build(int32_t item, int worker) override {
        note_thread();
        if (workers_hold_state_) {
            uint64_t& state = state_[static_cast<size_t>(worker)];
            out_[static_cast<size_t>(worker)] = state = step(state, item);
        }
        if (std::find(faults_.build_fails.begin(), faults_.build_fails.end(), item) != faults_.build_fails.end()) return Failure{Message::data, file_name(prefix_, item)};
        if (item == faults_.build_short) throw std::bad_alloc();
        return {};
    }

    Result write(int32_t item, int worker, const OutputFolder& folder, PendingFile& file) override {
        note_thread();
        const std::string name = file_name(prefix_, item);
        if (item == faults_.write_short) throw std::bad_alloc();
        if (jobs_ > 1 && item == faults_.held_write && !held_) {
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            taken_changed_.wait(lock, [&] { return taken_count_ > faults_.held_until_taken; });
        }
        if (item == faults_.write_fails) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (write_failures_left_ > 0) {
                --write_failures_left_;
                return Failure{Message::write, name, "no room"};
            }
        }
        const std::string bytes = contents(item, out_[static_cast<size_t>(worker)]);
        return folder.write(file, name.c_str(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }

    void name(int32_t item, char (&name)[PICTURE_NAME_SIZE]) const override {
        std::snprintf(name, sizeof name, "%s", file_name(prefix_, item).c_str());
    }

    // Checks that exactly the items before this one are in place.
    void show(int32_t item) override {
        note_thread();
        std::set<std::string> expected, found;
        for (int32_t k = 0; k < item; ++k) expected.insert(file_name(prefix_, k));
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(prefix_)) found.insert(name);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        shown.push_back(item);
        if (found != expected) out_of_order.push_back(item);
    }

    Result rebuild(int32_t item, int worker) override {
        note_thread();
        rebuilds.push_back(item);
        if (faults_.rebuild_fails) return Failure{Message::open, "the disc"};
        const uint64_t state = state_after(start_, item);
        if (workers_hold_state_) {
            state_[static_cast<size_t>(worker)] = state;
        } else {
            serial_state_ = state;
        }
        return {};
    }

    // What worker 0 holds after the pass: the state carried into the next.
    uint64_t carried() const { return workers_hold_state_ ? state_[0] : serial_state_; }

    // Read after the run.
    std::vector<int32_t> takes, shown, out_of_order, rebuilds;
    int32_t under_way = 0;  // the most items taken and not yet shown
    std::set<int> threads;  // the threads that made the calls

private:
    void note_thread() {
        const std::lock_guard<std::mutex> lock(mutex_);
        threads.insert(thread_number());
    }

    std::string prefix_;
    int jobs_;
    bool workers_hold_state_;
    fs::path folder_;
    Faults faults_;
    std::vector<uint64_t> state_;    // each worker's
    std::vector<int32_t> taken_;     // the item each worker took last
    std::vector<uint64_t> out_;      // the state each worker's item is written with
    uint64_t serial_state_;          // the state that takes build, without workers_hold_state
    uint64_t start_ = 0;
    int write_failures_left_ = 0;
    std::mutex mutex_;
    std::condition_variable taken_changed_;
    int32_t taken_count_ = 0;  // the most items taken
    bool held_ = false;        // the held write has waited once
};

// The state that a sequential run leaves after `items` items.
uint64_t state_after(uint64_t state_before, int32_t items) {
    uint64_t state = state_before;
    for (int32_t item = 0; item < items; ++item) state = step(state, item);
    return state;
}

// What a sequential run leaves: the file of each item, from the state before the pass.
std::vector<std::string> sequential_files(uint64_t state_before, int32_t items) {
    std::vector<std::string> files;
    uint64_t state = state_before;
    for (int32_t item = 0; item < items; ++item) files.push_back(contents(item, state = step(state, item)));
    return files;
}

std::vector<int32_t> first_items(int32_t count) {
    std::vector<int32_t> items(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) items[static_cast<size_t>(i)] = i;
    return items;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every name in `folder`, hidden ones included.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::unique_ptr<OutputFolder> open_folder(const fs::path& path) {
    auto opened = OutputFolder::open(path.string());
    if (!opened) ADD_FAILURE() << opened.error().words;
    return opened ? std::move(*opened) : nullptr;
}

constexpr int32_t AT = WINDOW + 1;  // the failing item: its record is reused, its state built onto the one before
static_assert(builds_onto_before(AT) && builds_onto_before(AT + 1));
constexpr uint64_t STATE_BEFORE = 7;

// What the user sees of a pass: the items in place and the failure, if any:
// its message and its subject (the name of the failing item's file).
struct Seen {
    int32_t in_place;
    bool fails = false;
    Message message = Message::write;
    std::string subject{};
    bool failing_item_shown = true;  // its progress line before the failure
};

Seen whole() { return {ITEMS}; }
Seen fails_at(int32_t item, Message message) { return {item, true, message, file_name("IT", item)}; }

struct PassCase {
    const char* name;
    Faults faults;
    Seen one_job;  // at -j 1, where nothing is under way beside the item
    Seen more;     // with more jobs, after any retry
    bool retried;  // with more jobs: rebuilt once for item AT, and the write retried alone
};

std::vector<PassCase> pass_cases() {
    // The write of AT waits until the item after it has been taken, so that it
    // fails while later items are under way, as on a disk that they filled.
    Faults write_once{.write_fails = AT, .write_failures = 1, .held_write = AT, .held_until_taken = AT + 1};
    Faults write_always = write_once;
    write_always.write_failures = INT_MAX;
    Faults rebuild_fails = write_once;
    rebuild_fails.rebuild_fails = true;
    Faults then_build_fails = write_once;
    then_build_fails.build_fails = {AT + 3, AT + 40, -1};
    const Seen write_at = fails_at(AT, Message::write);
    const Seen short_of_memory{AT, true, Message::memory, ""};
    return {
        {"whole pass", {}, whole(), whole(), false},
        // The first write waits until a whole window has been taken.
        {"full window", {.held_write = 0, .held_until_taken = WINDOW - 1}, whole(), whole(), false},
        {"write that fails for room the later items took", write_once, write_at, whole(), true},
        {"write that fails again alone", write_always, write_at, write_at, true},
        // The failure is the rebuild's, before the item's progress line.
        {"rebuild that fails", rebuild_fails, write_at, {AT, true, Message::open, "the disc", false}, true},
        {"retried write then a build that fails", then_build_fails, write_at, fails_at(AT + 3, Message::data), true},
        {"build that fails and later ones fail too",
         {.build_fails = {AT, AT + 2, AT + 100}, .write_fails = AT + 1, .write_failures = INT_MAX},
         fails_at(AT, Message::data), fails_at(AT, Message::data), false},
        {"take that fails", {.take_fails = AT}, fails_at(AT, Message::data), fails_at(AT, Message::data), false},
        // Memory that runs short on any thread is the memory failure of that item.
        {"take short of memory", {.take_short = AT}, short_of_memory, short_of_memory, false},
        {"build short of memory", {.build_short = AT}, short_of_memory, short_of_memory, false},
        {"write short of memory", {.write_short = AT}, short_of_memory, short_of_memory, false},
    };
}

struct RunnerCase {
    PassCase pass;
    int jobs;
    bool workers_hold_state;
};

void PrintTo(const RunnerCase& c, std::ostream* out) {
    *out << c.pass.name << ", -j " << c.jobs << (c.workers_hold_state ? ", state in each worker" : ", state built serially");
}

std::vector<RunnerCase> runner_cases() {
    std::vector<RunnerCase> cases;
    for (const PassCase& pass : pass_cases())
        for (const int jobs : {1, 2, 8})
            for (const bool workers_hold_state : {true, false}) cases.push_back({pass, jobs, workers_hold_state});
    return cases;
}

class Passes : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(Passes, LookAsASequentialRunDoes) {
    const RunnerCase& c = GetParam();
    const PassCase& pass = c.pass;
    TempFolder out;
    const std::unique_ptr<OutputFolder> folder = open_folder(out.path);
    ASSERT_TRUE(folder);
    OrderedRunner runner(c.jobs);
    FakeSource source("IT", c.jobs, c.workers_hold_state, STATE_BEFORE, out.path, pass.faults);

    const Result failed = runner.run(source, *folder);

    const bool more = c.jobs > 1;
    const Seen& seen = more ? pass.more : pass.one_job;
    ASSERT_EQ(failed.has_value(), seen.fails) << (failed ? failed->subject : "");
    if (failed) {
        EXPECT_EQ(failed->message, seen.message);
        EXPECT_EQ(failed->subject, seen.subject);
    }
    // Exactly the items before the failure, each as a sequential run writes it, and nothing else.
    const std::vector<std::string> expected = sequential_files(STATE_BEFORE, seen.in_place);
    std::set<std::string> expected_names;
    for (int32_t item = 0; item < seen.in_place; ++item) expected_names.insert(file_name("IT", item));
    EXPECT_EQ(names_in(out.path), expected_names);
    for (int32_t item = 0; item < seen.in_place; ++item)
        EXPECT_EQ(read_text(out.path / file_name("IT", item)), expected[static_cast<size_t>(item)]) << item;
    if (!failed) {
        EXPECT_EQ(source.carried(), state_after(STATE_BEFORE, ITEMS)) << "the last state is not carried";
    }

    // Progress lines in order, each once, the failing item's last.
    EXPECT_EQ(source.shown, first_items(!seen.fails ? ITEMS : seen.in_place + (seen.failing_item_shown ? 1 : 0)));
    EXPECT_TRUE(source.out_of_order.empty())
        << "item " << source.out_of_order.front() << " was shown while other items than those before it were in place";
    EXPECT_LE(source.under_way, more ? WINDOW : 1);
    if (more && pass.faults.held_write == 0) {
        EXPECT_EQ(source.under_way, WINDOW) << "the window was not filled";
    }

    // Takes in item order; after a replay they go on from the failed item.
    const bool replayed = more && pass.retried;
    EXPECT_EQ(source.rebuilds, replayed ? std::vector<int32_t>{AT} : std::vector<int32_t>{});
    std::vector<int32_t> takes = source.takes;
    if (replayed && !pass.faults.rebuild_fails) {
        const auto resumed = std::find(takes.begin() + AT + 1, takes.end(), AT);
        ASSERT_NE(resumed, takes.end()) << "no take of the failed item after the rebuild";
        EXPECT_GT(resumed - takes.begin(), AT + 1) << "an item after the failed one was under way";
        takes.erase(takes.begin() + AT, resumed);
    }
    std::vector<int32_t> in_order(takes.size());
    for (size_t i = 0; i < in_order.size(); ++i) in_order[i] = static_cast<int32_t>(i);
    EXPECT_EQ(takes, in_order);
    if (pass.faults.take_fails >= 0) {
        EXPECT_EQ(source.takes.back(), pass.faults.take_fails) << "an item was taken after the failed take";
    }

    if (c.jobs == 1) {
        EXPECT_EQ(source.threads, std::set<int>{thread_number()}) << "one job is the calling thread alone";
    }
    EXPECT_LE(source.threads.size(), static_cast<size_t>(c.jobs));
}

std::string runner_case_name(const ::testing::TestParamInfo<RunnerCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.pass.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name + "_j" + std::to_string(info.param.jobs) + (info.param.workers_hold_state ? "_worker_state" : "_serial_state");
}

INSTANTIATE_TEST_SUITE_P(FakeItems, Passes, ::testing::ValuesIn(runner_cases()), runner_case_name);

// Two passes on one runner over an earlier run's files: the second starts from
// the state the first carried into worker 0, the same threads work both, and
// every earlier file is replaced, its old content gone with no name left.
TEST(OrderedRunner, PassesReplaceEarlierFilesAndCarryTheirStateOnTheSameThreads) {
    for (const int jobs : {1, 2, 8}) {
        SCOPED_TRACE("-j " + std::to_string(jobs));
        TempFolder out;
        for (const char* prefix : {"AA", "BB"})
            for (int32_t item = 0; item < ITEMS; ++item) std::ofstream(out.path / file_name(prefix, item)) << "earlier\n";
        const std::unique_ptr<OutputFolder> folder = open_folder(out.path);
        ASSERT_TRUE(folder);
        OrderedRunner runner(jobs);
        FakeSource first("AA", jobs, true, STATE_BEFORE, out.path, {});
        // Every name is there from the start: what the fake finds in place at each
        // progress line (out_of_order) does not apply here.
        ASSERT_FALSE(runner.run(first, *folder));
        FakeSource second("BB", jobs, true, first.carried(), out.path, {});
        ASSERT_FALSE(runner.run(second, *folder));

        std::set<std::string> expected_names;
        for (const char* prefix : {"AA", "BB"})
            for (int32_t item = 0; item < ITEMS; ++item) expected_names.insert(file_name(prefix, item));
        EXPECT_EQ(names_in(out.path), expected_names);
        const std::vector<std::string> first_files = sequential_files(STATE_BEFORE, ITEMS);
        const std::vector<std::string> second_files = sequential_files(first.carried(), ITEMS);
        for (int32_t item = 0; item < ITEMS; ++item) {
            EXPECT_EQ(read_text(out.path / file_name("AA", item)), first_files[static_cast<size_t>(item)]) << item;
            EXPECT_EQ(read_text(out.path / file_name("BB", item)), second_files[static_cast<size_t>(item)]) << item;
        }
        std::set<int> threads = first.threads;
        threads.insert(second.threads.begin(), second.threads.end());
        EXPECT_LE(threads.size(), static_cast<size_t>(jobs)) << "threads were started again for the second pass";
    }
}


// A thread starter that the system refuses at one call (numbered from 1),
// as a limit of processes or of the address space does, for as long as the
// test's pass number is below `given_from`: from then on it gives threads again.
class RefusingStarter {
public:
    RefusingStarter(int refused_call, int given_from) : refused_call_(refused_call), given_from_(given_from) {}

    StartThread starter() {
        return [this](std::function<void()> body) {
            calls_at_pass.push_back(pass);
            if (static_cast<int>(calls_at_pass.size()) >= refused_call_ && pass < given_from_)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        };
    }

    int pass = 0;                    // set by the test before each pass, from 1
    std::vector<int> calls_at_pass;  // the pass at which each call was made

private:
    int refused_call_;
    int given_from_;
};

struct RefusedThreadCase {
    const char* name;
    int refused_call;      // of the seven that eight jobs ask for
    int given_from;        // the pass from which threads would be given again
    size_t helpers;        // the threads that work every pass beside the calling one
};

// Three passes on one runner at eight jobs, as a run has (two picture
// archives and the sprites), with threads refused where the system chose:
// before the first pass, at its first, a middle or its last thread, and given
// again at the middle or the last pass, or never. Each pass looks as a
// sequential one does, carries its state into the next and is worked by the
// threads started before the first pass: none is asked for later, so none
// joins a pass under way.
TEST(OrderedRunner, ThreadsRefusedAtTheStartLeaveEveryPassWholeOnTheThreadsThatStarted) {
    constexpr int JOBS = 8;
    const RefusedThreadCase cases[] = {
        {"every thread refused", 1, INT_MAX, 0},
        {"the first refused, given again from the middle pass", 1, 2, 0},
        {"the first refused, given again at the last pass", 1, 3, 0},
        {"a middle one refused, given again from the middle pass", 4, 2, 3},
        {"the last one refused, given again at the last pass", 7, 3, 6},
        {"none refused", JOBS, INT_MAX, JOBS - 1},
    };
    for (const RefusedThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder out;
        const std::unique_ptr<OutputFolder> folder = open_folder(out.path);
        ASSERT_TRUE(folder);
        RefusingStarter refusing(c.refused_call, c.given_from);
        OrderedRunner runner(JOBS, refusing.starter());
        EXPECT_EQ(runner.helpers(), 0u) << "threads started before the first pass was asked for";
        uint64_t state_before = STATE_BEFORE;
        std::set<int> threads;
        for (const char* prefix : {"AA", "BB", "CC"}) {
            ++refusing.pass;
            SCOPED_TRACE(std::string("pass ") + prefix);
            FakeSource source(prefix, JOBS, true, state_before, out.path, {});
            ASSERT_FALSE(runner.run(source, *folder));
            EXPECT_EQ(runner.helpers(), c.helpers);
            EXPECT_EQ(source.shown, first_items(ITEMS));
            EXPECT_TRUE(source.out_of_order.empty())
                << "item " << source.out_of_order.front() << " was shown while other items than those before it were in place";
            EXPECT_EQ(source.takes, first_items(ITEMS));
            const std::vector<std::string> expected = sequential_files(state_before, ITEMS);
            for (int32_t item = 0; item < ITEMS; ++item)
                ASSERT_EQ(read_text(out.path / file_name(prefix, item)), expected[static_cast<size_t>(item)]) << item;
            EXPECT_EQ(source.carried(), state_after(state_before, ITEMS)) << "the last state is not carried";
            state_before = source.carried();
            threads.insert(source.threads.begin(), source.threads.end());
        }
        EXPECT_EQ(names_in(out.path).size(), 3u * ITEMS) << "a file was lost or one was left under a temporary name";
        EXPECT_LE(threads.size(), c.helpers + 1);
        const size_t asked = std::min<size_t>(static_cast<size_t>(c.refused_call), JOBS - 1);
        EXPECT_EQ(refusing.calls_at_pass, std::vector<int>(asked, 1))
            << "threads were asked for after the first refusal or at a later pass";
    }
}

}  // namespace
