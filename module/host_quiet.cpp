/* Quiet sections, guarded calls and the host's pending timeout; see host_quiet.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "host_quiet.h"

extern "C" {
#include "zend_exceptions.h"
#include "zend_execute.h"
}

bool host_quiet_begin(HostQuiet *quiet)
{
	quiet->reporting = EG(error_reporting);
	quiet->exception_before = EG(exception);
	// Warnings become an exception of the host's, which stops the stream call and
	// skips any handler the script installed; the rest that would be shown or
	// logged is masked. Fatal errors stay as they are.
	EG(error_reporting) &=
		~(E_WARNING | E_NOTICE | E_USER_WARNING | E_USER_NOTICE | E_DEPRECATED | E_USER_DEPRECATED | E_STRICT);
	zend_replace_error_handling(EH_THROW, zend_ce_error_exception, &quiet->handling);
	return true;
}

/* Cuts off the chain behind exception the first exception that a warning became
 * inside the section, with everything behind it; true when there was one. */
static bool drop_warnings_behind(zend_object *exception, zend_object *before)
{
	for (zend_object *current = exception; current;) {
		zend_class_entry *base = zend_get_exception_base(current);
		zval ignored;
		zval *previous = zend_read_property_ex(base, current, ZSTR_KNOWN(ZEND_STR_PREVIOUS), 1, &ignored);
		if (!previous || Z_TYPE_P(previous) != IS_OBJECT || Z_OBJ_P(previous) == before) {
			return false;
		}
		if (instanceof_function(Z_OBJCE_P(previous), zend_ce_error_exception)) {
			zval none;
			ZVAL_NULL(&none);
			zend_update_property_ex(base, current, ZSTR_KNOWN(ZEND_STR_PREVIOUS), &none);
			return true;
		}
		current = Z_OBJ_P(previous);
	}
	return false;
}

bool host_quiet_end(HostQuiet *quiet)
{
	zend_restore_error_handling(&quiet->handling);
	EG(error_reporting) = quiet->reporting;
	zend_object *exception = EG(exception);
	if (!exception || exception == quiet->exception_before) {
		return true;
	}
	if (instanceof_function(exception->ce, zend_ce_error_exception)) {
		zend_clear_exception();
		return false;
	}
	// The module's own exception, thrown inside over a warning's, stays; the
	// warning's goes.
	return !drop_warnings_behind(exception, quiet->exception_before);
}

ZEND_NORETURN void host_resume_bailout(void)
{
	host_watch_abandon();
	zend_bailout();
}

static bool host_time_is_up(void)
{
#if PHP_VERSION_ID >= 80200
	return zend_atomic_bool_load_ex(&EG(timed_out));
#else
	return EG(timed_out);
#endif
}

bool host_timed_out(void)
{
	return host_time_is_up() || host_watch_stopped();
}

void host_end_stopped(void)
{
	if (host_time_is_up()) {
		host_watch_abandon();
		zend_timeout();
	}
}
