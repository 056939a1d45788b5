// Loading a shared library at run time and finding its exported functions:
// LoadLibraryW and GetProcAddress on Windows, dlopen and dlsym elsewhere.
// For hosts of the engine library; the deliverables themselves never load
// one another.
#pragma once

#include "text.h"
#include "win32.h"

#include <string>
#include <utility>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace platform {

class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  LoadedLibrary& operator=(LoadedLibrary&& other) noexcept {
    if (this != &other) {
      Unload();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~LoadedLibrary() { Unload(); }

  // path: a file path in the platform's text form (UTF-16 on Windows, the
  // simulated WCHAR text elsewhere, read as UTF-8 for dlopen).
  bool Load(const std::basic_string<WCHAR>& path, std::string* error);
  explicit operator bool() const noexcept { return handle_ != nullptr; }

  // The exported function of that name, or null.
  template <typename Function>
  Function Find(const char* name) const noexcept {
    return reinterpret_cast<Function>(FindSymbol(name));
  }

  void Unload() noexcept;

 private:
  void* FindSymbol(const char* name) const noexcept;
  void* handle_ = nullptr;
};

#ifdef _WIN32

inline bool LoadedLibrary::Load(const std::basic_string<WCHAR>& path, std::string* error) {
  Unload();
  handle_ = reinterpret_cast<void*>(LoadLibraryW(path.c_str()));
  if (!handle_ && error) *error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
  return handle_ != nullptr;
}

inline void LoadedLibrary::Unload() noexcept {
  if (handle_) FreeLibrary(reinterpret_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

inline void* LoadedLibrary::FindSymbol(const char* name) const noexcept {
  if (!handle_) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

#else

inline bool LoadedLibrary::Load(const std::basic_string<WCHAR>& path, std::string* error) {
  Unload();
  std::string narrow = ToUtf8(path);
  handle_ = dlopen(narrow.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_ && error) {
    const char* message = dlerror();
    *error = message ? message : "dlopen failed";
  }
  return handle_ != nullptr;
}

inline void LoadedLibrary::Unload() noexcept {
  if (handle_) dlclose(std::exchange(handle_, nullptr));
}

inline void* LoadedLibrary::FindSymbol(const char* name) const noexcept {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

#endif

}  // namespace platform
