// UniqueResource: owns one platform resource and releases it when it goes out
// of scope, on every path. Each kind of resource supplies a traits type:
//
//   struct PrinterTraits {
//     using Handle = HANDLE;
//     static Handle Invalid() { return nullptr; }
//     static void Close(Handle h) { ClosePrinter(h); }
//   };
//   using PrinterHandle = UniqueResource<PrinterTraits>;
#pragma once

#include <utility>

template <typename Traits>
class UniqueResource {
 public:
  using Handle = typename Traits::Handle;

  UniqueResource() = default;
  explicit UniqueResource(Handle handle) : value(handle) {}
  ~UniqueResource() { Reset(); }

  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value(other.Detach()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }

  Handle Get() const { return value; }
  bool IsValid() const { return value != Traits::Invalid(); }
  explicit operator bool() const { return IsValid(); }

  // For calls that hand the resource out through a pointer: releases what is
  // held first.
  Handle* Put() {
    Reset();
    return &value;
  }

  void Reset(Handle handle = Traits::Invalid()) {
    if (IsValid()) Traits::Close(value);
    value = handle;
  }

  Handle Detach() { return std::exchange(value, Traits::Invalid()); }

 private:
  Handle value = Traits::Invalid();
};
