/* quorva_diff: see the README. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"

#include "php_quorva.h"

PHP_FUNCTION(quorva_diff)
{
    char *old_file;
    size_t old_file_len;
    char *new_file;
    size_t new_file_len;
    char *diff_file;
    size_t diff_file_len;

    ZEND_PARSE_PARAMETERS_START(3, 3)
        Z_PARAM_PATH(old_file, old_file_len)
        Z_PARAM_PATH(new_file, new_file_len)
        Z_PARAM_PATH(diff_file, diff_file_len)
    ZEND_PARSE_PARAMETERS_END();

    (void)old_file;
    (void)new_file;
    (void)diff_file;
}
