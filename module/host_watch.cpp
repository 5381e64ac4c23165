/* Script code during a long call; see host_watch.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "host_watch.h"

extern "C" {
#include "zend_exceptions.h"
}

#include <chrono>

#include "host_quiet.h"

thread_local int host_guard_depth = 0;

namespace {

// The watch of the call running on this thread; null between calls, and on every
// thread of the module's own.
thread_local HostWatch *current_watch = nullptr;

// Nanoseconds between two progress callbacks at the least.
constexpr uint64_t kProgressEvery = 250u * 1000u * 1000u;

uint64_t steady_now()
{
	return static_cast<uint64_t>(
		std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
			.count());
}

bool interrupt_pending()
{
#if PHP_VERSION_ID >= 80200
	return zend_atomic_bool_load_ex(&EG(vm_interrupt));
#else
	return EG(vm_interrupt) != 0;
#endif
}

void clear_interrupt()
{
#if PHP_VERSION_ID >= 80200
	zend_atomic_bool_store_ex(&EG(vm_interrupt), false);
#else
	EG(vm_interrupt) = 0;
#endif
}

void call_progress(HostWatch *watch)
{
	zval args[3];
	zval result;
	ZVAL_STRING(&args[0], watch->stage ? watch->stage : "");
	ZVAL_LONG(&args[1], static_cast<zend_long>(watch->done));
	if (watch->total >= 0) {
		ZVAL_LONG(&args[2], static_cast<zend_long>(watch->total));
	} else {
		ZVAL_NULL(&args[2]);
	}
	ZVAL_UNDEF(&result);
	watch->progress.retval = &result;
	watch->progress.params = args;
	watch->progress.param_count = 3;
	zend_call_function(&watch->progress, &watch->progress_cache);
	zval_ptr_dtor(&result);
	zval_ptr_dtor(&args[0]);
}

} // namespace

bool host_watch_begin(HostWatch *watch, zval *progress, uint32_t arg_num)
{
	memset(watch, 0, sizeof *watch);
	watch->total = -1;
	// last_progress stays 0 until the first callback, which is due at the first poll:
	// every call that has a callback tells its stage at least once, however short.
	if (progress && Z_TYPE_P(progress) != IS_NULL) {
		char *error = nullptr;
		if (zend_fcall_info_init(progress, 0, &watch->progress, &watch->progress_cache, nullptr, &error) != SUCCESS) {
			zend_argument_type_error(arg_num, "option \"progress\" must be a valid callback, %s", error ? error : "");
			if (error) {
				efree(error);
			}
			return false;
		}
		if (error) {
			efree(error);
		}
	}
	zend_save_error_handling(&watch->script_handling);
	watch->script_reporting = EG(error_reporting);
	watch->outer = current_watch;
	watch->guard_depth = host_guard_depth;
	current_watch = watch;
	return true;
}

void host_watch_end(HostWatch *watch)
{
	if (current_watch == watch) {
		current_watch = watch->outer;
	}
}

void host_watch_progress(const char *stage, int64_t done, int64_t total)
{
	HostWatch *watch = current_watch;
	if (watch) {
		watch->stage = stage;
		watch->done = done;
		watch->total = total;
	}
}

void host_watch_abandon(void)
{
	current_watch = nullptr;
}

void host_watch_add_done(int64_t more)
{
	if (current_watch) {
		current_watch->done += more;
	}
}

void host_watch_set_done(int64_t done)
{
	if (current_watch) {
		current_watch->done = done;
	}
}

bool host_watch_stopped(void)
{
	return current_watch && current_watch->stopped;
}

bool host_poll(void)
{
	HostWatch *watch = current_watch;
	// Only inside a guarded call of this call's own: a fatal error of the script's
	// code is then caught by this call, which stops its own workers first.
	if (!watch || watch->stopped || host_guard_depth <= watch->guard_depth || EG(exception)) {
		return host_timed_out();
	}
	const bool interrupted = interrupt_pending() && !host_timed_out();
	const bool progress_due = watch->progress.size != 0 &&
							  (watch->last_progress == 0 || steady_now() - watch->last_progress >= kProgressEvery) &&
							  !host_timed_out();
	if (!interrupted && !progress_due) {
		return host_timed_out();
	}
	// Script code runs under the script's own error handling, not a quiet section's.
	zend_error_handling section_handling;
	zend_save_error_handling(&section_handling);
	const int section_reporting = EG(error_reporting);
	zend_restore_error_handling(&watch->script_handling);
	EG(error_reporting) = watch->script_reporting;
	if (interrupted && zend_interrupt_function) {
		clear_interrupt();
		zend_interrupt_function(EG(current_execute_data));
	}
	if (progress_due && !EG(exception)) {
		call_progress(watch);
		watch->last_progress = steady_now();
	}
	EG(error_reporting) = section_reporting;
	zend_restore_error_handling(&section_handling);
	if (EG(exception)) {
		watch->stopped = true;
	}
	return host_timed_out();
}
