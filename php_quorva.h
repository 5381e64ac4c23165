/* Quorva: binary patches for PHP. The module's declarations, shared by its sources
 * and, in a build into PHP itself, by the host's list of built-in modules (a C file):
 * it lies at the extension's root for that reason, and it is plain C. */
#ifndef PHP_QUORVA_H
#define PHP_QUORVA_H

/* The host's headers declare some functions outside their own C-linkage blocks
 * (the file calls that a thread-safe build turns into virtual_*), so C++ sources
 * include them with C linkage as a whole. */
#ifdef __cplusplus
extern "C" {
#endif
#include "php.h"
#ifdef __cplusplus
}
#endif

#define PHP_QUORVA_VERSION "0.2.1"

BEGIN_EXTERN_C()

extern zend_module_entry quorva_module_entry;
#define phpext_quorva_ptr &quorva_module_entry

/* The class of every failure the functions report; set once at start-up. */
extern zend_class_entry *quorva_exception_ce;
/* Its subclasses by cause (module/exception_classes.cpp gives each message its
 * class): a damaged patch, an old file or result that does not match the patch, a
 * file that could not be opened, read or written. */
extern zend_class_entry *quorva_damaged_patch_exception_ce;
extern zend_class_entry *quorva_mismatch_exception_ce;
extern zend_class_entry *quorva_file_exception_ce;

PHP_FUNCTION(quorva_diff);
PHP_FUNCTION(quorva_patch);
PHP_FUNCTION(quorva_diff_string);
PHP_FUNCTION(quorva_patch_string);
PHP_FUNCTION(quorva_patch_info);
PHP_FUNCTION(quorva_diff_memory);
PHP_FUNCTION(quorva_patch_memory);

END_EXTERN_C()

#endif /* PHP_QUORVA_H */
