// The engine library as a host loads it at run time (LoadLibraryW on
// Windows, dlopen elsewhere): every function of engine_api.h found by its
// exported name, once per test program, for the suites that go through the
// library alone.
#pragma once

#include <string>
#include <vector>

#include "engine_api.h"
#include "host/engine_entry_points.h"
#include "host/library_api.h"
#include "platform/library_loader.h"
#include "platform/text.h"

#ifndef ENGINE_LIBRARY_PATH
#error ENGINE_LIBRARY_PATH names the engine library to load
#endif

namespace engine_library {

// Every function of engine_api.h, the list made from the header when the
// suite is built.
using Api = host::LibraryApi;

// The library, loaded on the first call and kept for the program's life.
// Null, with the reason in *error, when it cannot be loaded or lacks a
// function.
inline const Api* LoadedApi(std::string* error) {
  static std::string failure;
  static const Api* const loaded = []() -> const Api* {
    // Never unloaded: a thread the engine left to end by itself may still be
    // on its way out of the library when the program ends.
    static platform::LoadedLibrary& library = *new platform::LoadedLibrary();
    static Api api;
    if (!library.Load(platform::FromUtf8(ENGINE_LIBRARY_PATH), &failure)) {
      failure = std::string(ENGINE_LIBRARY_PATH) + ": " + failure;
      return nullptr;
    }
    const std::vector<std::string> missing = host::FindLibraryApi(library, api);
    if (!missing.empty()) {
      failure = missing.front() + " is not exported";
      return nullptr;
    }
    return &api;
  }();
  if (!loaded && error) *error = failure;
  return loaded;
}

}  // namespace engine_library
