#include "library/loaded_engine.h"
