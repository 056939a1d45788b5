// Blocks of the process heap, for every block the engine takes from it: an
// item's blocks handed to the host and each allocation of a document build.
// The heap is asked for until it is had once and remembered from then on,
// so that a block always goes back to the heap it came from, even when
// asking for the process heap again would fail: none is ever kept.
#pragma once

#include <cstddef>

namespace engine {

// A block of that many bytes, zero-filled when asked; null when the process
// heap cannot be had or refuses.
[[nodiscard]] void* AllocateHeapBlock(size_t bytes, bool zeroed) noexcept;
// The size the heap reports for a block of AllocateHeapBlock.
size_t HeapBlockSize(const void* block) noexcept;
// Gives a block of AllocateHeapBlock back; nothing for null.
void FreeHeapBlock(void* block) noexcept;

}  // namespace engine
