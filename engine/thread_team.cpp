// The rounds of a ThreadTeam: a worker waits for the round number to move, runs the
// job it finds, and counts itself finished.
#include "thread_team.h"

namespace quorva {

void ThreadTeam::serve(void *opaque) {
    const Member *member = static_cast<const Member *>(opaque);
    ThreadTeam *team = member->team;
    uint64_t seen = member->round;
    for (;;) {
        wait_until([&] { return team->round_.load(std::memory_order_acquire) != seen; });
        seen = team->round_.load(std::memory_order_acquire);
        if (team->quit_.load(std::memory_order_acquire)) {
            return;
        }
        team->job_(team->context_, member->index);
        team->finished_.fetch_add(1, std::memory_order_release);
    }
}

int32_t ThreadTeam::start(int32_t count) {
    while (started_ < count && started_ < kMostWorkers) {
        members_[started_] = Member{this, started_, round_.load(std::memory_order_relaxed)};
        if (!engine_thread_start(&threads_[started_], serve, &members_[started_])) {
            break;
        }
        ++started_;
    }
    return started_;
}

void ThreadTeam::post(Job job, void *context) {
    job_ = job;
    context_ = context;
    finished_.store(0, std::memory_order_relaxed);
    round_.fetch_add(1, std::memory_order_release);
}

void ThreadTeam::wait() {
    wait_until([&] { return finished_.load(std::memory_order_acquire) == started_; });
}

void ThreadTeam::stop() {
    if (started_ == 0) {
        return;
    }
    quit_.store(true, std::memory_order_release);
    round_.fetch_add(1, std::memory_order_release);
    for (int32_t i = 0; i < started_; ++i) {
        engine_thread_join(&threads_[i]);
    }
    started_ = 0;
    quit_.store(false, std::memory_order_relaxed);
}

} // namespace quorva
