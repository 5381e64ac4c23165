/* Reading the functions' options; see diff_options.h. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "diff_options.h"

extern "C" {
#include "zend_exceptions.h"
}

namespace {

// Nothing is converted: 1 or "yes" throws a TypeError, and *out keeps its value.
bool read_bool(zval *value, uint32_t arg_num, const char *name, bool *out)
{
	if (Z_TYPE_P(value) != IS_TRUE && Z_TYPE_P(value) != IS_FALSE) {
		zend_argument_type_error(
			arg_num, "option \"%s\" must be of type bool, %s given", name, zend_zval_type_name(value));
		return false;
	}
	*out = Z_TYPE_P(value) == IS_TRUE;
	return true;
}

} // namespace

// Options are stored as they are met, so a key that is absent leaves its field of *out alone, and
// a failure may leave earlier ones already set.
bool diff_options_read(HashTable *options, uint32_t arg_num, DiffOptions *out, unsigned keys)
{
	zend_string *key;
	zend_ulong index;
	zval *value;
	ZEND_HASH_FOREACH_KEY_VAL(options, index, key, value)
	{
		// An element may be a PHP reference, as in ['threads' => &$n]; the type checks below need
		// the value behind it.
		ZVAL_DEREF(value);
		// Integer keys come with a null key: the list [true] is refused as unknown option 0.
		if (!key) {
			zend_argument_value_error(arg_num, "contains unknown option " ZEND_ULONG_FMT, index);
			return false;
		}
		// A name counts only when its bit is in keys; otherwise it falls through to the last
		// branch, so "require_trailer" is unknown under kDiffOptionKeys.
		if ((keys & DIFF_OPTION_TRAILER) && zend_string_equals_literal(key, "trailer")) {
			if (!read_bool(value, arg_num, "trailer", &out->trailer)) {
				return false;
			}
		} else if ((keys & DIFF_OPTION_REQUIRE_TRAILER) && zend_string_equals_literal(key, "require_trailer")) {
			if (!read_bool(value, arg_num, "require_trailer", &out->require_trailer)) {
				return false;
			}
		} else if ((keys & DIFF_OPTION_PROGRESS) && zend_string_equals_literal(key, "progress")) {
			// Borrowed, not copied: the pointer is good only as long as the options array is.
			out->progress = value;
		} else if ((keys & DIFF_OPTION_THREADS) && zend_string_equals_literal(key, "threads")) {
			if (Z_TYPE_P(value) == IS_NULL) {
				out->threads = 0;
				continue;
			}
			if (Z_TYPE_P(value) != IS_LONG) {
				zend_argument_type_error(
					arg_num, "option \"threads\" must be of type ?int, %s given", zend_zval_type_name(value));
				return false;
			}
			// An explicit 0 is refused although 0 is the stored default; a script asks for that
			// with null.
			if (Z_LVAL_P(value) < 1) {
				zend_argument_value_error(arg_num, "option \"threads\" must be greater than or equal to 1");
				return false;
			}
			// More threads than any machine has cores only means all of them.
			out->threads = Z_LVAL_P(value) > INT32_MAX ? INT32_MAX : static_cast<int32_t>(Z_LVAL_P(value));
		} else {
			zend_argument_value_error(arg_num, "contains unknown option \"%s\"", ZSTR_VAL(key));
			return false;
		}
	}
	ZEND_HASH_FOREACH_END();
	return true;
}
