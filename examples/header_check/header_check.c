/* engine_api.h alone, as C99: the build fails on any warning. */
#include "engine_api.h"
