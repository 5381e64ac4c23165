/* Calls into the host that must neither print anything nor leave the module's
 * frames by a long jump: quiet sections, guarded calls, and the host's pending
 * timeout. */
#ifndef QUORVA_HOST_QUIET_H
#define QUORVA_HOST_QUIET_H

extern "C" {
#include "php.h"
}

#include "host_watch.h"

/* A quiet section: between host_quiet_begin and host_quiet_end the host's stream
 * calls print nothing, log nothing and reach no error handler of the script's. A
 * warning stops the call that gave it, as an exception that host_quiet_end takes
 * back; the host's fatal errors still end the request, so a section is best run
 * through host_quietly, which holds their long jump until the caller has given
 * back what it holds. An exception that the module throws inside a section stays,
 * without the warning's behind it. */
typedef struct HostQuiet {
	zend_error_handling handling; // the host's error handling before the section
	int reporting;                // its error_reporting before the section
	zend_object *exception_before;
} HostQuiet;

/* Starts a quiet section; always returns true. */
bool host_quiet_begin(HostQuiet *quiet);

/* Ends it and puts back what it changed. Returns false when the host had a warning
 * to give inside it: the call that gave it failed or left something out. */
bool host_quiet_end(HostQuiet *quiet);

/* A call's record of the host's fatal error. The host ends the request by a long
 * jump (zend_bailout) that skips every frame on the way, destructors included:
 * taken in the middle of the engine, it would leave workers running over memory
 * that the host hands out again. A guarded call catches the jump instead and marks
 * the call failed; the caller unwinds normally, workers stopped and joined, and
 * re-raises the jump (host_resume_bailout) once nothing of the call runs. */
typedef struct HostGuard {
	bool bailed; // the host's fatal error ended a guarded call; none is made after
} HostGuard;

/* Runs run() and returns true, or returns false without running it once the guard
 * has seen a fatal error, or false when the host's fatal error ends it now, with
 * guard->bailed set. What run() had not done by then is left undone, and the
 * destructors of its frame are skipped: run() holds nothing of its own. */
template <typename Run> bool host_guarded(HostGuard *guard, Run &&run)
{
	if (guard->bailed) {
		return false;
	}
	volatile bool bailed = false;
	++host_guard_depth;
	// clang-format off: the host's try macros read as php-src lays them out.
	zend_try
	{
		run();
	}
	zend_catch
	{
		bailed = true;
	}
	zend_end_try();
	// clang-format on
	--host_guard_depth;
	// A guarded call inside this one may have caught the jump already.
	if (bailed) {
		guard->bailed = true;
	}
	return !guard->bailed;
}

/* How a quiet section ended. */
typedef enum HostQuietOutcome {
	HOST_QUIET_CLEAN,  /* no warning, no fatal error */
	HOST_QUIET_WARNED, /* the host had a warning to give: the call that gave it failed */
	HOST_QUIET_BAILED  /* the host's fatal error ended run(): the caller gives back
						  what it holds and then calls host_resume_bailout() */
} HostQuietOutcome;

/* Runs run() in a quiet section, as a call guarded by guard (a caller's own, to
 * share it with calls made from the engine's callbacks, or null for one of its
 * own). The section is closed however run() ends. */
template <typename Run> HostQuietOutcome host_quietly(Run &&run, HostGuard *guard = nullptr)
{
	HostGuard own = {false};
	HostGuard *used = guard ? guard : &own;
	HostQuiet quiet;
	host_quiet_begin(&quiet);
	host_guarded(used, run);
	const bool clean = host_quiet_end(&quiet);
	if (used->bailed) {
		return HOST_QUIET_BAILED;
	}
	return clean ? HOST_QUIET_CLEAN : HOST_QUIET_WARNED;
}

/* Goes on with the host's fatal error that a guarded call caught; never returns. */
ZEND_NORETURN void host_resume_bailout(void);

/* True when the request's time limit has passed and the host waits for the script
 * to reach its next check to end it, or when script code that the call ran
 * (host_watch.h) threw or exited. Long work polls this (through host_poll) between
 * steps and stops when it holds, since the host's hard limit ends the process a
 * little later. */
bool host_timed_out(void);

/* Ends the request with the host's ordinary time-limit error, as its next check
 * would, and never returns; or, where script code stopped the call, returns with
 * its exception pending. Call once everything of the call is given back. */
void host_end_stopped(void);

#endif /* QUORVA_HOST_QUIET_H */
