/* Quorva: binary patches for PHP. Declarations shared by the module's sources. */
#ifndef PHP_QUORVA_H
#define PHP_QUORVA_H

#include "php.h"

#define PHP_QUORVA_VERSION "0.2.1"

extern zend_module_entry quorva_module_entry;
#define phpext_quorva_ptr &quorva_module_entry

/* The class of every failure the two functions report; set once at start-up. */
extern zend_class_entry *quorva_exception_ce;

PHP_FUNCTION(quorva_diff);
PHP_FUNCTION(quorva_patch);

#endif /* PHP_QUORVA_H */
