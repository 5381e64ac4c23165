// Creation under a caller's control: the thread cap never changes the body, and a
// stop asked for at any poll ends the call with every worker joined, every block
// given back and nothing written after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#endif

#include "delta_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

int64_t size_of(const Bytes &b) {
    return static_cast<int64_t>(b.size());
}

// An old file of text-like and random stretches, and a new file made of it with
// edits, large enough that the workers share the walk on any core count.
struct Pair {
    Bytes old;
    Bytes new_data;
};

Pair make_pair_of(int64_t size) {
    std::mt19937_64 rng(7);
    Pair pair;
    pair.old.resize(static_cast<size_t>(size));
    for (size_t i = 0; i < pair.old.size(); ++i) {
        pair.old[i] = (i / 4096) % 3 == 0 ? static_cast<uint8_t>(rng())
                                          : static_cast<uint8_t>('a' + rng() % 6);
    }
    pair.new_data = pair.old;
    for (int k = 0; k < 300; ++k) {
        const size_t at = static_cast<size_t>(rng() % pair.new_data.size());
        if (k % 3 == 0) {
            pair.new_data.insert(pair.new_data.begin() + static_cast<long>(at), 40,
                                 static_cast<uint8_t>(k));
        } else {
            pair.new_data[at] ^= 0x5a;
        }
    }
    return pair;
}

const Pair &shared_pair() {
    static const Pair pair = make_pair_of(1 << 20);
    return pair;
}

// New data that shares little with the old: the walk and the workers examine
// position after position, where the edited pair lets them skip long matches.
const Pair &unrelated_pair() {
    static const Pair pair = [] {
        Pair unrelated = make_pair_of(1 << 20);
        std::mt19937_64 rng(8);
        for (uint8_t &b : unrelated.new_data) {
            b = static_cast<uint8_t>('a' + rng() % 6);
        }
        return unrelated;
    }();
    return pair;
}

// Threads of this process right now; -1 where that cannot be seen.
int thread_count() {
#if defined(__linux__)
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent *entry = readdir(tasks)) {
        count += entry->d_name[0] != '.';
    }
    closedir(tasks);
    return count;
#else
    return -1;
#endif
}

// The thread count once it has dropped to expected, or after two seconds: a thread
// that pthread_join has just given back can still be listed while the kernel ends
// it, for a moment that grows with the machine's load. A worker left running stays
// listed.
int settled_thread_count(int expected) {
    int count = thread_count();
    for (int waited = 0; count > expected && waited < 2000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = thread_count();
    }
    return count;
}

// A sink and control that record what the engine does: blocks held, the body, the
// writes made after a stop, and every poll, with the thread it came on.
struct Recorder {
    DeltaSink sink;
    DeltaControl control;
    Bytes body;
    int64_t held = 0;
    int polls = 0;
    int stop_at_poll = 0; // 0: never stop
    bool stopped = false;
    int writes_after_stop = 0;
    int polls_after_stop = 0;
    int polls_off_thread = 0;
    int writes_off_thread = 0;
    std::thread::id caller = std::this_thread::get_id();

    static thread_local Recorder *current;

    explicit Recorder(int32_t max_threads)
        : sink{this, &take, &give_back, &write}, control{this, max_threads, &poll} {
        current = this;
    }
    ~Recorder() {
        current = nullptr;
    }

    // alloc and release have no record argument: they find the recorder through the
    // thread they run on, which is also how they show that they ran on the caller's.
    static void *take(uint64_t size) {
        ++current->held;
        return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    }
    static void give_back(void *block) {
        --current->held;
        std::free(block);
    }
    static int32_t write(DeltaSink *sink, const uint8_t *bytes, int32_t length) {
        auto *self = static_cast<Recorder *>(sink->opaque);
        self->writes_off_thread += std::this_thread::get_id() != self->caller;
        self->writes_after_stop += self->stopped;
        self->body.insert(self->body.end(), bytes, bytes + length);
        return 0;
    }
    static int32_t poll(DeltaControl *control) {
        auto *self = static_cast<Recorder *>(control->opaque);
        self->polls_off_thread += std::this_thread::get_id() != self->caller;
        self->polls_after_stop += self->stopped;
        ++self->polls;
        if (self->stop_at_poll != 0 && self->polls >= self->stop_at_poll) {
            self->stopped = true;
        }
        return self->stopped ? 1 : 0;
    }

    int32_t create(const Pair &pair) {
        return delta_create_controlled(pair.old.data(), size_of(pair.old), pair.new_data.data(),
                                       size_of(pair.new_data), &sink, &control);
    }
};
thread_local Recorder *Recorder::current = nullptr;

Bytes plain_body(const Pair &pair) {
    Recorder recorder(0);
    EXPECT_EQ(delta_create(pair.old.data(), size_of(pair.old), pair.new_data.data(),
                           size_of(pair.new_data), &recorder.sink),
              0);
    return recorder.body;
}

TEST(CreateControl, ThreadCapNeverChangesTheBody) {
    for (const Pair *pair : {&shared_pair(), &unrelated_pair()}) {
        const char *name = pair == &shared_pair() ? "edited" : "unrelated";
        const Bytes expected = plain_body(*pair);
        ASSERT_FALSE(expected.empty());
        for (const int32_t max_threads : {0, 1, 2, 3, 5, 1000}) {
            Recorder recorder(max_threads);
            ASSERT_EQ(recorder.create(*pair), 0) << name << ", max_threads " << max_threads;
            EXPECT_TRUE(recorder.body == expected) << name << ", max_threads " << max_threads;
            EXPECT_EQ(recorder.held, 0) << name << ", max_threads " << max_threads;
            // Polled all along, and only where the caller runs, as the sink is written.
            EXPECT_GT(recorder.polls, 10) << name << ", max_threads " << max_threads;
            EXPECT_EQ(recorder.polls_off_thread, 0) << name << ", max_threads " << max_threads;
            EXPECT_EQ(recorder.writes_off_thread, 0) << name << ", max_threads " << max_threads;
        }
    }
    const Pair &pair = shared_pair();
    const Bytes expected = plain_body(pair);
    // A control without should_stop only caps the threads.
    Recorder recorder(2);
    recorder.control.should_stop = nullptr;
    ASSERT_EQ(recorder.create(pair), 0);
    EXPECT_TRUE(recorder.body == expected);
    EXPECT_EQ(recorder.polls, 0);
}

// Small chunks keep the workers searching ahead on every core; they walk their
// chunks as the walk does, and still the control is asked only on the caller's
// thread.
TEST(CreateControl, WorkersNeverPoll) {
    for (const Pair *pair : {&shared_pair(), &unrelated_pair()}) {
        const Bytes expected = plain_body(*pair);
        Recorder recorder(0);
        DeltaCreateOptions options = delta_create_defaults();
        options.threads = 4;
        options.ahead_chunk = 64;
        options.control = &recorder.control;
        ASSERT_EQ(delta_create_with(pair->old.data(), size_of(pair->old), pair->new_data.data(),
                                    size_of(pair->new_data), &recorder.sink, &options),
                  0);
        EXPECT_TRUE(recorder.body == expected);
        EXPECT_GT(recorder.polls, 10);
        EXPECT_EQ(recorder.polls_off_thread, 0);
    }
}

TEST(CreateControl, NegativeThreadCapIsRefusedBeforeAnything) {
    const Pair &pair = shared_pair();
    Recorder recorder(-1);
    EXPECT_EQ(recorder.create(pair), -1);
    EXPECT_EQ(recorder.held, 0);
    EXPECT_EQ(recorder.polls, 0);
    EXPECT_TRUE(recorder.body.empty());
}

// A stop at the first poll lands in the sort, before any write; later ones in the
// walk, with workers searching ahead. Each ends the call at once and cleanly.
TEST(CreateControl, StopAtAnyPollEndsTheCallCleanly) {
    const Pair &pair = shared_pair();
    int total = 0;
    {
        Recorder counting(0);
        ASSERT_EQ(counting.create(pair), 0);
        total = counting.polls;
    }
    ASSERT_GT(total, 10);
    const int threads_before = thread_count();
    for (const int at : {1, 2, 3, total / 4, total / 2, total - 1, total}) {
        for (const int32_t max_threads : {1, 0}) {
            Recorder recorder(max_threads);
            recorder.stop_at_poll = at;
            EXPECT_EQ(recorder.create(pair), -1) << "stop at poll " << at << " of " << total;
            EXPECT_EQ(recorder.held, 0) << "stop at poll " << at;
            EXPECT_EQ(recorder.polls, at) << "asked again after a stop, at poll " << at;
            EXPECT_EQ(recorder.writes_after_stop, 0) << "stop at poll " << at;
            EXPECT_EQ(recorder.polls_off_thread, 0) << "stop at poll " << at;
            if (at == 1) {
                EXPECT_TRUE(recorder.body.empty()) << "a stop in the sort writes nothing";
            }
            EXPECT_EQ(settled_thread_count(threads_before), threads_before)
                << "a worker outlived the call, stop at poll " << at;
        }
    }
}

} // namespace
