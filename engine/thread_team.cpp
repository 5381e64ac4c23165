// The rounds of a ThreadTeam. Workers sleep on a condition between rounds, which may
// be long (the caller's own passes), so that idle workers cost nothing on a busy
// machine; a round costs a wake-up of each worker and one of the caller.
#include "thread_team.h"

namespace quorva {

void ThreadTeam::serve(void *opaque) {
    const Member *member = static_cast<const Member *>(opaque);
    ThreadTeam *team = member->team;
    uint64_t seen = member->round;
    for (;;) {
        Job job;
        void *context;
        {
            std::unique_lock<std::mutex> lock(team->lock_);
            team->posted_.wait(lock, [&] { return team->round_ != seen; });
            seen = team->round_;
            if (team->quit_) {
                return;
            }
            job = team->job_;
            context = team->context_;
        }
        job(context, member->index);
        std::lock_guard<std::mutex> lock(team->lock_);
        if (++team->finished_ == team->started_) {
            team->done_.notify_one();
        }
    }
}

int32_t ThreadTeam::start(int32_t count) {
    while (started_ < count && started_ < kMostWorkers) {
        members_[started_] = Member{this, started_, round_};
        if (!engine_thread_start(&threads_[started_], serve, &members_[started_])) {
            break;
        }
        ++started_;
    }
    return started_;
}

void ThreadTeam::post(Job job, void *context) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        job_ = job;
        context_ = context;
        finished_ = 0;
        ++round_;
    }
    posted_.notify_all();
}

void ThreadTeam::wait() {
    std::unique_lock<std::mutex> lock(lock_);
    done_.wait(lock, [&] { return finished_ == started_; });
}

void ThreadTeam::stop() {
    if (started_ == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        quit_ = true;
        ++round_;
    }
    posted_.notify_all();
    for (int32_t i = 0; i < started_; ++i) {
        engine_thread_join(&threads_[i]);
    }
    started_ = 0;
    quit_ = false;
}

} // namespace quorva
