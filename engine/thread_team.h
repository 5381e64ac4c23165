// A few engine threads kept for work that comes in rounds: each round the caller
// hands every worker the same job and does its own share meanwhile. The workers run
// only engine code over memory the caller owns, and never call into the host.
#ifndef QUORVA_ENGINE_THREAD_TEAM_H
#define QUORVA_ENGINE_THREAD_TEAM_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "worker_threads.h"

namespace quorva {

// Waits until ready() holds: yielding at first, then sleeping a little at a time;
// for the short waits inside a round, where a condition would cost a wake-up each.
template <typename Ready> void wait_until(Ready ready) {
    for (uint32_t tries = 0; !ready(); ++tries) {
        if (tries < 256) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(tries < 4096 ? 20 : 200));
        }
    }
}

class ThreadTeam {
  public:
    using Job = void (*)(void *context, int32_t worker);
    static constexpr int32_t kMostWorkers = 63;

    ThreadTeam() = default;
    ThreadTeam(const ThreadTeam &) = delete;
    ThreadTeam &operator=(const ThreadTeam &) = delete;
    ~ThreadTeam() {
        stop();
    }

    // Starts up to count workers (at most kMostWorkers) and returns how many started:
    // fewer, or none, when the platform refuses more.
    int32_t start(int32_t count);

    int32_t workers() const {
        return started_;
    }

    // Hands job(context, w) to every worker w in [0, workers()) and returns at once.
    // The job posted before must have been waited for.
    void post(Job job, void *context);

    // Returns once every worker has returned from the job posted last.
    void wait();

    // Ends and joins the workers; the team is then empty.
    void stop();

  private:
    struct Member {
        ThreadTeam *team;
        int32_t index;
        uint64_t round; // the round when it started, which it must not run
    };
    static void serve(void *member);

    EngineThread threads_[kMostWorkers];
    Member members_[kMostWorkers];
    int32_t started_ = 0;
    // Under lock_: the round, its job, the workers done with it, and the end.
    std::mutex lock_;
    std::condition_variable posted_; // a new round, or the end
    std::condition_variable done_;   // every worker done with the round
    Job job_ = nullptr;
    void *context_ = nullptr;
    uint64_t round_ = 0;
    int32_t finished_ = 0;
    bool quit_ = false;
};

} // namespace quorva

#endif // QUORVA_ENGINE_THREAD_TEAM_H
