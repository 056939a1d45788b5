// Filled in with the calls of this area.
#pragma once

#include <simwin/types.h>
