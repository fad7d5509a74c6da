#include "platform/core/Heap.h"

#include <cstdlib>
#include <memory_resource>
#include <new>

// The heap is a fixed budget of the virtual PC, as the DOS program's heap was a fixed part of conventional memory:
// an allocation that would take more than is left fails, and the free count is exact, with no fragmentation of
// the budget (a pool carved from a region of its own would waste the region in chunks and fail long before its
// count said). The blocks come from the host's standard allocator; each carries a small header that links it
// into the list of live blocks, so that a reset gives every block back to the host.
namespace {

struct alignas(std::max_align_t) BlockHeader {
    BlockHeader* Prev;
    BlockHeader* Next;
    size_t Size;
};

struct HeapState {
    uint64_t Used;     // bytes in blocks handed out and not yet returned
    BlockHeader* Live; // every block handed out, newest first
};

HeapState Heap;
std::pmr::memory_resource* const Host = std::pmr::new_delete_resource();

void Unlink(BlockHeader* block) {
    if (block->Prev)
        block->Prev->Next = block->Next;
    else
        Heap.Live = block->Next;
    if (block->Next) block->Next->Prev = block->Prev;
}

} // namespace

void* HeapAllocate(size_t size) {
    if (size == 0) size = 1;
    if (size > HeapArenaSize - Heap.Used) return nullptr;
    auto* block = static_cast<BlockHeader*>(Host->allocate(sizeof(BlockHeader) + size));
    *block = BlockHeader{nullptr, Heap.Live, size};
    if (Heap.Live) Heap.Live->Prev = block;
    Heap.Live = block;
    Heap.Used += size;
    return block + 1;
}

void HeapFree(void* p, size_t size) {
    if (!p) return;
    BlockHeader* block = static_cast<BlockHeader*>(p) - 1;
    // A block is returned with the size it was taken with; the header's own record decides what the budget gets
    // back, so a wrong size passed in cannot corrupt the count.
    (void)size;
    Unlink(block);
    Heap.Used -= block->Size;
    Host->deallocate(block, sizeof(BlockHeader) + block->Size);
}

uint32_t HeapFreeBytes() {
    return static_cast<uint32_t>(HeapArenaSize - Heap.Used);
}

void HeapReset() {
    while (Heap.Live) {
        BlockHeader* block = Heap.Live;
        Unlink(block);
        Host->deallocate(block, sizeof(BlockHeader) + block->Size);
    }
    Heap = HeapState{};
}
