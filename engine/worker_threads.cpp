// The platform's threads behind worker_threads.h.
#include "worker_threads.h"

#include "cpu_quota.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace quorva {
namespace {

#ifdef _WIN32
// Turns the platform's entry signature into run(argument). It reads the record on the new thread.
DWORD WINAPI thread_entry(LPVOID opaque) {
    auto *thread = static_cast<EngineThread *>(opaque);
    thread->run(thread->argument);
    return 0;
}
static_assert(sizeof(HANDLE) <= sizeof(EngineThread::handle), "handle fits");
#else
void *thread_entry(void *opaque) {
    auto *thread = static_cast<EngineThread *>(opaque);
    thread->run(thread->argument);
    return nullptr;
}
// The handle is stored by memcpy into the record, so a larger type would overrun the field.
static_assert(sizeof(pthread_t) <= sizeof(EngineThread::handle), "handle fits");
#endif

} // namespace

bool engine_thread_start(EngineThread *thread, void (*run)(void *), void *argument) {
    // Both fields are set before the thread is created, as it may read them before the create call
    // returns.
    thread->run = run;
    thread->argument = argument;
#ifdef _WIN32
    HANDLE handle = CreateThread(nullptr, 0, thread_entry, thread, 0, nullptr);
    if (handle == nullptr) {
        return false;
    }
    memcpy(thread->handle, &handle, sizeof handle);
    return true;
#else
    // A new thread inherits its creator's signal mask, so everything is blocked just around the
    // creation; the caller's mask comes back whether or not it succeeded.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t handle;
    const int started = pthread_create(&handle, nullptr, thread_entry, thread);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started != 0) {
        return false;
    }
    memcpy(thread->handle, &handle, sizeof handle);
    return true;
#endif
}

// Call this once for each successful start: it releases the handle, and a failed start never
// stores one.
void engine_thread_join(EngineThread *thread) {
#ifdef _WIN32
    HANDLE handle;
    memcpy(&handle, thread->handle, sizeof handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
#else
    pthread_t handle;
    memcpy(&handle, thread->handle, sizeof handle);
    pthread_join(handle, nullptr);
#endif
}

int32_t usable_cores() {
    int32_t cores = 1;
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int32_t count = 0;
        // Each pass clears the lowest set bit: 1011 becomes 1010, 1000, then 0, which counts 3
        // cores.
        for (; process != 0; process &= process - 1) {
            ++count;
        }
        cores = count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    // If the query fails, cores stays 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        cores = CPU_COUNT(&set);
    }
#else
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which also ends as 1.
    cores = online > 1 ? static_cast<int32_t>(online) : 1;
#endif
    // A quota of fewer cores than the affinity allows (a container's CPU limit) is
    // all the work the process gets done at once: more threads only wait their turn.
    const int32_t quota = quota_cores();
    // A quota of zero or less sets no limit. With 8 cores, a quota of 2 gives 2 and one of 16
    // gives 8.
    return quota > 0 && quota < cores ? quota : cores;
}

} // namespace quorva
