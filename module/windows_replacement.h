/* placeholder */
#ifndef QUORVA_WINDOWS_REPLACEMENT_H
#define QUORVA_WINDOWS_REPLACEMENT_H
#include "output_platform.h"
#if QUORVA_OUTPUT_WINDOWS
/* Exists only where QUORVA_OUTPUT_WINDOWS is nonzero, so any use needs the same guard. */
struct WindowsReplacement {
    int unused;
};
#endif
#endif
