// engine_api.h alone, as C++: the build fails on any warning.
#include "engine_api.h"
