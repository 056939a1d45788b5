#include "peak_memory.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// glibc's own allocator under its internal names: the functions below take
// the place of the public ones for the whole program and count what they
// hand out, by the size glibc really reserves.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* block);
}

namespace {

// Signed: a block handed out before counting began may come back later.
std::atomic<long long> gInUse{0};
std::atomic<long long> gPeak{0};

long long SizeOf(void* block) { return static_cast<long long>(malloc_usable_size(block)); }

void Added(void* block) {
  if (!block) return;
  const long long now = gInUse.fetch_add(SizeOf(block), std::memory_order_relaxed) + SizeOf(block);
  long long peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void Removed(void* block) {
  if (block) gInUse.fetch_sub(SizeOf(block), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  Added(block);
  return block;
}

void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  Added(block);
  return block;
}

void* realloc(void* block, size_t size) {
  const long long before = block ? SizeOf(block) : 0;
  void* moved = __libc_realloc(block, size);
  if (!moved && size != 0) return nullptr;  // the old block stays
  gInUse.fetch_sub(before, std::memory_order_relaxed);
  Added(moved);
  return moved;
}

void free(void* block) {
  Removed(block);
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
  void* block = __libc_memalign(alignment, size);
  Added(block);
  return block;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

void* valloc(size_t size) {
  void* block = __libc_valloc(size);
  Added(block);
  return block;
}

void* pvalloc(size_t size) {
  void* block = __libc_pvalloc(size);
  Added(block);
  return block;
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (!block && size != 0) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"

namespace bench {

size_t HeapInUse() { return static_cast<size_t>(gInUse.load() < 0 ? 0 : gInUse.load()); }
void ResetHeapPeak() { gPeak.store(gInUse.load()); }
size_t HeapPeak() { return static_cast<size_t>(gPeak.load() < 0 ? 0 : gPeak.load()); }

}  // namespace bench
