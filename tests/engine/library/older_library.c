/* A library that answers the version before engine_api.h's and has nothing
 * else: what a host built against this header meets when it is handed an
 * older engine library. Such a host must refuse it before it looks for any
 * other function. */
#include "engine_api.h"

ENGINE_API uint32_t EngineApiGetVersion(void) { return ENGINE_API_VERSION - 1; }
