#include "platform/Heap.h"

#include <memory_resource>
#include <new>

namespace {

alignas(std::max_align_t) unsigned char Arena[HeapArenaSize];

// The free count is the arena less the blocks in use, as DOS counts free memory: the pools carve the arena in
// chunks, so near exhaustion a large block may fail while smaller ones still fit.
// The arena is carved by a monotonic resource; freed blocks go back to the pools above it and are reused for
// later blocks of their size, as the port's record and buffers are when a port is closed and opened again.
struct HeapResources {
    std::pmr::monotonic_buffer_resource Carver{Arena, sizeof Arena, std::pmr::null_memory_resource()};
    std::pmr::unsynchronized_pool_resource Pools{
        std::pmr::pool_options{.max_blocks_per_chunk = 1, .largest_required_pool_block = 65536}, &Carver};
    uint64_t Used = 0; // bytes in blocks handed out and not yet returned
};

alignas(HeapResources) unsigned char ResourceStore[sizeof(HeapResources)];
HeapResources* Resources = nullptr;

HeapResources& Heap() {
    if (!Resources) Resources = new (ResourceStore) HeapResources;
    return *Resources;
}

} // namespace

void* HeapAllocate(size_t size) {
    if (size == 0) size = 1;
    HeapResources& heap = Heap();
    if (heap.Used + size > HeapArenaSize) return nullptr;
    // The null upstream reports exhaustion by throwing; the system itself never sees the exception.
    try {
        void* block = heap.Pools.allocate(size);
        heap.Used += size;
        return block;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void HeapFree(void* block, size_t size) {
    if (!block) return;
    if (size == 0) size = 1;
    HeapResources& heap = Heap();
    heap.Pools.deallocate(block, size);
    heap.Used -= size;
}

uint32_t HeapFreeBytes() {
    return static_cast<uint32_t>(HeapArenaSize - Heap().Used);
}

void HeapReset() {
    if (Resources) Resources->~HeapResources();
    Resources = nullptr;
    Heap();
}
