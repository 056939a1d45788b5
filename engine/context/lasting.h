// An object that lasts as long as the process: made at its first use, in
// static storage, and never destroyed, so that a thread of a component or
// of the host that reaches it while the process ends finds it whole. Being
// in static storage it is no block of the heap that the library, once
// unloaded, would leave behind; what it holds on the heap it gives back
// when the library's static objects are destroyed (the library unloaded, or
// the process ending) through ReleasedAtUnload.
#pragma once

#include <new>

namespace engine {

template <typename T>
T& Lasting() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const object = new (storage) T();
  return *object;
}

// One of these, a static object beside the lasting T, calls T's
// ReleaseIdle when static objects are destroyed: it gives back what the
// object holds on the heap if nothing lives in it, and leaves the object
// working, so that a late call finds it empty rather than gone.
template <typename T>
class ReleasedAtUnload {
 public:
  ReleasedAtUnload() = default;
  ReleasedAtUnload(const ReleasedAtUnload&) = delete;
  ReleasedAtUnload& operator=(const ReleasedAtUnload&) = delete;
  ~ReleasedAtUnload() { Lasting<T>().ReleaseIdle(); }
};

}  // namespace engine
