// Every function of engine_api.h, found by its exported name in an engine
// library that a host loads at run time (LoadLibraryW and GetProcAddress,
// dlopen and dlsym). The names are made from the header when the host is
// built (engine_api_functions.h, engine/api/api_lists.cmake), never typed.
// A host asks for the version first - an older library may lack what its
// header declares - and finds the rest once the version is accepted.
#pragma once

#include <string>
#include <vector>

#include "engine_api.h"
#include "engine_api_functions.h"
#include "platform/library_loader.h"

namespace host {

struct LibraryApi {
#define HOST_LIBRARY_API_MEMBER(name) decltype(&::name) name = nullptr;
  ENGINE_API_FUNCTIONS(HOST_LIBRARY_API_MEMBER)
#undef HOST_LIBRARY_API_MEMBER
};

// Finds every function in the library; the names it does not export, in
// the header's order (none: all found).
inline std::vector<std::string> FindLibraryApi(const platform::LoadedLibrary& library, LibraryApi& api) {
  std::vector<std::string> missing;
#define HOST_LIBRARY_API_FIND(name)                  \
  api.name = library.Find<decltype(&::name)>(#name); \
  if (!api.name) missing.emplace_back(#name);
  ENGINE_API_FUNCTIONS(HOST_LIBRARY_API_FIND)
#undef HOST_LIBRARY_API_FIND
  return missing;
}

}  // namespace host
