/* Script code during a long call: the host's pending interrupts (the handlers that
 * pcntl_signal() installs under pcntl_async_signals(true), among them) and the
 * call's progress callback, both run on the calling thread at the poll points where
 * it already watches the time limit. A handler or a callback that throws, or exits,
 * leaves its exception pending and the call stopped: from then on host_timed_out()
 * holds, so the call stops its workers, gives back what it made and returns the way
 * it does at the time limit, and host_end_stopped() lets the exception go on. */
#ifndef QUORVA_HOST_WATCH_H
#define QUORVA_HOST_WATCH_H

extern "C" {
#include "php.h"
}

#include <stdint.h>

/* One call's watch: on the calling function's stack from host_watch_begin to
 * host_watch_end. */
typedef struct HostWatch {
	zend_fcall_info progress; // the progress callable; size 0: none
	zend_fcall_info_cache progress_cache;
	const char *stage;                   // what the call is doing, given to the callback
	int64_t done;                        // work done in that stage
	int64_t total;                       // its whole work; -1 when not known
	uint64_t last_progress;              // steady-clock nanoseconds of the last callback; 0: none yet
	bool stopped;                        // script code threw or exited: the call stops
	zend_error_handling script_handling; // the script's error handling, for its code
	int script_reporting;
	struct HostWatch *outer; // the watch of a call that this one runs inside
	int guard_depth;         // guarded calls in progress when the call began
} HostWatch;

/* Starts watching the call, with progress (a zval of a callable, or null for none);
 * call on entry, before any quiet section. Returns false with the host's TypeError
 * thrown when progress is not callable (arg_num names the options argument). */
bool host_watch_begin(HostWatch *watch, zval *progress, uint32_t arg_num);

/* Stops watching; call on every way out of the function, after the call's own
 * clean-up and before host_end_stopped. */
void host_watch_end(HostWatch *watch);

/* Sets what the call is doing and how much of it is done, for the next callback. */
void host_watch_progress(const char *stage, int64_t done, int64_t total);

/* Adds to the work done in the current stage, or sets it. */
void host_watch_add_done(int64_t more);
void host_watch_set_done(int64_t done);

/* The poll: on the calling thread, inside a guarded call, runs the interrupts the
 * host has pending and, at most four times a second, the progress callback; then
 * returns host_timed_out(). Elsewhere (another thread, outside a guard, no watch)
 * it only returns host_timed_out(). */
bool host_poll(void);

/* Forgets every watch of this thread: the host's fatal error or time limit is about
 * to end the request by a long jump past the calls' frames. Request start-up calls
 * it too. */
void host_watch_abandon(void);

/* True once script code run by host_poll threw or exited. */
bool host_watch_stopped(void);

/* Guarded calls in progress on this thread: script code is run only inside one, so
 * that its fatal errors are caught and the call unwinds before they go on. */
extern thread_local int host_guard_depth;

#endif /* QUORVA_HOST_WATCH_H */
