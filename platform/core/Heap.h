// The heap for dynamic allocation: a fixed arena of the virtual PC, as the DOS program's heap was a fixed part
// of conventional memory. It keeps an exact count of its free bytes, and an allocation that does not fit fails.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t HeapArenaSize = 400000;

// Allocates size bytes from the arena; nullptr when it is exhausted.
void* HeapAllocate(size_t size);
// Returns a block taken with HeapAllocate, with the size it was taken with.
void HeapFree(void* block, size_t size);
// Bytes still free for allocation, all free blocks together.
uint32_t HeapFreeBytes();
// Empties the arena: every block taken before is given back to the host and must not be used again.
void HeapReset();
