// Suffix array construction by prefix doubling.
#include "delta_internal.h"
