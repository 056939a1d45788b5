#include "agent/log/heap_buffer.h"

#include <atomic>

namespace {

// The heap that blocks came from. A block goes back to it even when asking
// for the process heap again fails, so that no block is ever kept.
std::atomic<HANDLE> blockHeap{nullptr};

}  // namespace

void* AllocZeroedBuffer(size_t byteCount) {
  if (byteCount == 0) return nullptr;
  HANDLE heap = GetProcessHeap();
  if (!heap) return nullptr;
  blockHeap.store(heap);
  return HeapAlloc(heap, HEAP_ZERO_MEMORY, byteCount);
}

void FreeHeapBuffer(void* block) {
  if (!block) return;
  HANDLE heap = blockHeap.load();
  if (!heap) heap = GetProcessHeap();
  if (heap) HeapFree(heap, 0, block);
}
