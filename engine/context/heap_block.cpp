#include "engine/context/heap_block.h"

#include <atomic>

#include "platform/win32.h"

namespace engine {

namespace {

HANDLE ProcessHeap() noexcept {
  static std::atomic<HANDLE> heap{nullptr};
  HANDLE known = heap.load(std::memory_order_acquire);
  if (known) return known;
  known = GetProcessHeap();
  if (known) heap.store(known, std::memory_order_release);
  return known;
}

}  // namespace

void* AllocateHeapBlock(size_t bytes, bool zeroed) noexcept {
  HANDLE heap = ProcessHeap();
  return heap ? HeapAlloc(heap, zeroed ? HEAP_ZERO_MEMORY : 0, bytes) : nullptr;
}

size_t HeapBlockSize(const void* block) noexcept {
  // A block exists, so the heap was had when it was allocated.
  return static_cast<size_t>(HeapSize(ProcessHeap(), 0, block));
}

void FreeHeapBlock(void* block) noexcept {
  if (block) HeapFree(ProcessHeap(), 0, block);
}

}  // namespace engine
