// Replays a patch body against the old data.
#include "delta.h"
