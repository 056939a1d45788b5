// The loaded library for the suites that cannot go on without it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "library/loaded_engine.h"

namespace engine_library {

// The library's functions; a program whose library cannot be loaded stops
// at once with the reason, before any test can call through a null.
inline const Api& TheApi() {
  static const Api* api = [] {
    std::string error;
    const Api* loaded = LoadedApi(&error);
    if (!loaded) {
      std::fprintf(stderr, "the engine library cannot be used: %s\n", error.c_str());
      std::abort();
    }
    return loaded;
  }();
  return *api;
}

}  // namespace engine_library
