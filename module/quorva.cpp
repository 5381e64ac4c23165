/* Quorva module: registration, hooks, the exception classes and the info page. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_quorva.h"

#include "host_watch.h"

extern "C" {
#include "ext/standard/info.h"
#include "zend_exceptions.h"
}

#include <bzlib.h>

zend_class_entry *quorva_exception_ce = nullptr;
zend_class_entry *quorva_damaged_patch_exception_ce = nullptr;
zend_class_entry *quorva_mismatch_exception_ce = nullptr;
zend_class_entry *quorva_file_exception_ce = nullptr;

/* The functions' argument descriptions and entries, generated from quorva.stub.php
 * (scripts/gen-arginfo.sh). */
extern "C" {
#include "quorva_arginfo.h"
}

static zend_result quorva_startup(INIT_FUNC_ARGS)
{
	(void)type;
	(void)module_number;
#if defined(ZTS) && defined(COMPILE_DL_QUORVA)
	ZEND_TSRMLS_CACHE_UPDATE();
#endif
	zend_class_entry ce;
	INIT_CLASS_ENTRY(ce, "QuorvaException", class_QuorvaException_methods);
	quorva_exception_ce = zend_register_internal_class_ex(&ce, zend_ce_exception);
	INIT_CLASS_ENTRY(ce, "QuorvaDamagedPatchException", class_QuorvaDamagedPatchException_methods);
	quorva_damaged_patch_exception_ce = zend_register_internal_class_ex(&ce, quorva_exception_ce);
	INIT_CLASS_ENTRY(ce, "QuorvaMismatchException", class_QuorvaMismatchException_methods);
	quorva_mismatch_exception_ce = zend_register_internal_class_ex(&ce, quorva_exception_ce);
	INIT_CLASS_ENTRY(ce, "QuorvaFileException", class_QuorvaFileException_methods);
	quorva_file_exception_ce = zend_register_internal_class_ex(&ce, quorva_exception_ce);
	return SUCCESS;
}

/* A thread-safe host may run each request on a thread of its own. */
static zend_result quorva_request_startup(INIT_FUNC_ARGS)
{
	(void)type;
	(void)module_number;
#if defined(ZTS) && defined(COMPILE_DL_QUORVA)
	ZEND_TSRMLS_CACHE_UPDATE();
#endif
	host_watch_abandon();
	return SUCCESS;
}

static void quorva_info(ZEND_MODULE_INFO_FUNC_ARGS)
{
	(void)zend_module;
	php_info_print_table_start();
	php_info_print_table_header(2, "quorva support", "enabled");
	php_info_print_table_row(2, "quorva version", PHP_QUORVA_VERSION);
	php_info_print_table_row(2, "BZip2 version", BZ2_bzlibVersion());
	php_info_print_table_end();
}

zend_module_entry quorva_module_entry = {STANDARD_MODULE_HEADER, "quorva", ext_functions, quorva_startup,
	nullptr,                         /* module shutdown */
	quorva_request_startup, nullptr, /* request shutdown */
	quorva_info, PHP_QUORVA_VERSION, STANDARD_MODULE_PROPERTIES};

#ifdef COMPILE_DL_QUORVA
/* The loadable module's own cache of the current thread's host globals, which
 * the host's macros read in every source file of the module. */
#ifdef ZTS
BEGIN_EXTERN_C()
ZEND_TSRMLS_CACHE_DEFINE()
END_EXTERN_C()
#endif
ZEND_GET_MODULE(quorva)
#endif
