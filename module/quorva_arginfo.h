/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 5769adc09e9f866f40917fde4d063adf0bf8d4ce */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_quorva_diff, 0, 3, IS_VOID, 0)
	ZEND_ARG_TYPE_INFO(0, old_file, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, new_file, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, diff_file, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_ARRAY, 0, "[]")
ZEND_END_ARG_INFO()

#define arginfo_quorva_patch arginfo_quorva_diff

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_quorva_diff_string, 0, 2, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, old, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, new, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_ARRAY, 0, "[]")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_quorva_patch_string, 0, 2, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, old, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, patch, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_ARRAY, 0, "[]")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_quorva_patch_info, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, diff_file, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_quorva_diff_memory, 0, 2, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, old_size, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, new_size, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_ARRAY, 0, "[]")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_quorva_patch_memory, 0, 2, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, old_size, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, new_size, IS_LONG, 0)
ZEND_END_ARG_INFO()


ZEND_FUNCTION(quorva_diff);
/* These prototypes let the table below take each handler's address before its body is seen; a
   function named there but defined nowhere fails at link or load time. */
ZEND_FUNCTION(quorva_patch);
ZEND_FUNCTION(quorva_diff_string);
ZEND_FUNCTION(quorva_patch_string);
ZEND_FUNCTION(quorva_patch_info);
ZEND_FUNCTION(quorva_diff_memory);
ZEND_FUNCTION(quorva_patch_memory);


/* The module entry in quorva.cpp hands this table to the engine, which registers entries until it
   meets the terminator, so ZEND_FE_END must stay last. quorva_patch shares quorva_diff's argument
   description through a define: both show three required arguments and a fourth, options, that
   defaults to an empty array, and changing that description changes both. */
static const zend_function_entry ext_functions[] = {
	ZEND_FE(quorva_diff, arginfo_quorva_diff)
	ZEND_FE(quorva_patch, arginfo_quorva_patch)
	ZEND_FE(quorva_diff_string, arginfo_quorva_diff_string)
	ZEND_FE(quorva_patch_string, arginfo_quorva_patch_string)
	ZEND_FE(quorva_patch_info, arginfo_quorva_patch_info)
	ZEND_FE(quorva_diff_memory, arginfo_quorva_diff_memory)
	ZEND_FE(quorva_patch_memory, arginfo_quorva_patch_memory)
	ZEND_FE_END
};


/* Holds only the terminator, which registration still needs to know where to stop; constructor and
   getMessage() are inherited from PHP's Exception. */
static const zend_function_entry class_QuorvaException_methods[] = {
	ZEND_FE_END
};


/* quorva_startup registers this class after QuorvaException, whose class entry it needs as parent,
   so catching QuorvaException catches this one too. */
static const zend_function_entry class_QuorvaDamagedPatchException_methods[] = {
	ZEND_FE_END
};


/* A sibling of the damaged-patch class, not its child: a catch for one does not take the other. */
static const zend_function_entry class_QuorvaMismatchException_methods[] = {
	ZEND_FE_END
};


static const zend_function_entry class_QuorvaFileException_methods[] = {
	ZEND_FE_END
};
