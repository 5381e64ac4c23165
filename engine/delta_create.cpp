// Patch creation: walks the new data against the old data's suffix array.
#include "delta_internal.h"
