/* The subclasses of QuorvaException by cause, and the one table that gives each
 * fixed message its class, so that a program can tell a damaged patch from a wrong
 * old file or a failing disk without matching message texts. */
#ifndef QUORVA_EXCEPTION_CLASSES_H
#define QUORVA_EXCEPTION_CLASSES_H

#include "php_quorva.h"

/* Throws the exception of one of the module's fixed messages, with code 0: format
 * is the message as listed in exception_classes.cpp, formatted by the host as
 * zend_throw_exception_ex() formats it, and it picks the class. A message missing
 * from the list is thrown as a plain QuorvaException. */
void quorva_throw(const char *format, ...) ZEND_ATTRIBUTE_FORMAT(printf, 1, 2);

/* The same for a fixed message without conversions held in a variable. */
void quorva_throw_fixed(const char *message);

/* The class that quorva_throw() gives the message format. */
zend_class_entry *exception_class_of(const char *format);

#endif /* QUORVA_EXCEPTION_CLASSES_H */
