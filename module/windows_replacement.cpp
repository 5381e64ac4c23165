#include "output_platform.h"
