/* File handling shared by quorva_diff and quorva_patch. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "host_files.h"
