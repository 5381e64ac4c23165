// Threads for the engine's own work: started and joined by the caller's thread, they
// run plain engine code and never call into the host. Their memory is the caller's.
#ifndef QUORVA_ENGINE_WORKER_THREADS_H
#define QUORVA_ENGINE_WORKER_THREADS_H

#include <stdint.h>

namespace quorva {

struct EngineThread {
    uintptr_t handle[2]; // the platform's handle, kept opaque here
    void (*run)(void *);
    void *argument;
};

// Starts run(argument) on a new thread that takes no signal, since the host's signal
// handlers are not meant for it. The record must stay in place until the join.
// Returns false when no thread could be started.
bool engine_thread_start(EngineThread *thread, void (*run)(void *), void *argument);

// Waits for a started thread to end.
void engine_thread_join(EngineThread *thread);

// Cores this process may use at once, at least 1: those its affinity allows, or
// fewer where a CPU quota (its cgroup's, its Windows job's) gives it less time.
int32_t usable_cores();

} // namespace quorva

#endif // QUORVA_ENGINE_WORKER_THREADS_H
