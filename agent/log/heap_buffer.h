// Zero-filled working blocks from the process heap.
#pragma once

#include "agent/common/unique_resource.h"
#include "platform/win32.h"

#include <cstddef>

// A zero-filled block of `byteCount` bytes; null for a count of 0 or when the
// heap has none.
[[nodiscard]] void* AllocZeroedBuffer(size_t byteCount);
// Gives a block back; does nothing for null.
void FreeHeapBuffer(void* block);

struct HeapBufferTraits {
  using Handle = void*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle block) { FreeHeapBuffer(block); }
};

// Owns a block from AllocZeroedBuffer.
class HeapBuffer : public UniqueResource<HeapBufferTraits> {
 public:
  HeapBuffer() = default;
  explicit HeapBuffer(size_t byteCount) : UniqueResource(AllocZeroedBuffer(byteCount)) {}
  template <typename T>
  T* As() const {
    return static_cast<T*>(Get());
  }
};
