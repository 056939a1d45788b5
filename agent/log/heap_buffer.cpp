#include "agent/log/heap_buffer.h"

void* AllocZeroedBuffer(size_t byteCount) {
  if (byteCount == 0) return nullptr;
  HANDLE heap = GetProcessHeap();
  if (!heap) return nullptr;
  return HeapAlloc(heap, HEAP_ZERO_MEMORY, byteCount);
}

void FreeHeapBuffer(void* block) {
  if (!block) return;
  HANDLE heap = GetProcessHeap();
  if (heap) HeapFree(heap, 0, block);
}
