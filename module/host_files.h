/* File handling shared by quorva_diff and quorva_patch. */
#ifndef QUORVA_HOST_FILES_H
#define QUORVA_HOST_FILES_H

#include "php.h"

#endif /* QUORVA_HOST_FILES_H */
