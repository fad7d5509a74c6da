/*
 * Takes blocks from a fixed arena and gives them back, checking each step against the count of
 * free bytes. The caller passes the size again when freeing, and the count must fall and rise by
 * exactly the bytes asked for, without a hidden cost per block.
 */
#include "platform/core/Heap.h"
#include "tests/support/VirtualPc.h"

#include <vector>

namespace {

class HeapTest : public VirtualPcTest {};

TEST_F(HeapTest, FreeCountFollowsAllocations) {
    uint32_t before = HeapFreeBytes();
    void* a = HeapAllocate(4096);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(HeapFreeBytes(), before - 4096);
    HeapFree(a, 4096);
    EXPECT_EQ(HeapFreeBytes(), before);
}

TEST_F(HeapTest, ExhaustedArenaRefusesAndRecovers) {
    std::vector<void*> blocks;
    // Blocks are taken until one is refused, which leaves less than 4096 bytes free.
    for (void* p = HeapAllocate(4096); p; p = HeapAllocate(4096))
        blocks.push_back(p);
    EXPECT_LE(blocks.size() * 4096, HeapArenaSize);
    EXPECT_EQ(blocks.size(), HeapArenaSize / 4096) << "the whole arena must be usable";
    EXPECT_EQ(HeapFreeBytes(), HeapArenaSize - blocks.size() * 4096);
    // The count is an exact limit: one byte more than it is refused, and the full count is
    // granted.
    EXPECT_EQ(HeapAllocate(HeapFreeBytes() + 1), nullptr);
    void* rest = HeapAllocate(HeapFreeBytes());
    EXPECT_NE(rest, nullptr) << "the last free byte must still be given out";
    EXPECT_EQ(HeapFreeBytes(), 0u);
    HeapFree(rest, 0);
    HeapFree(blocks.back(), 4096);
    blocks.pop_back();
    void* again = HeapAllocate(4096);
    EXPECT_NE(again, nullptr) << "a freed block must be reusable for one of its size";
    HeapFree(again, 4096);
    for (void* p : blocks)
        HeapFree(p, 4096);
}

TEST_F(HeapTest, TwoLargePortsFitWhereTheCountSaysTheyFit) {
    // Two ports with the largest buffers the driver allows, 65,521 bytes each way.
    void* blocks[4];
    // All four blocks are held at once, 262,084 bytes together.
    for (void*& b : blocks) {
        b = HeapAllocate(65521);
        ASSERT_NE(b, nullptr) << HeapFreeBytes() << " bytes free";
    }
    for (void* b : blocks)
        HeapFree(b, 65521);
}

TEST_F(HeapTest, ResetGivesEveryBlockBack) {
    // The pointers are dropped on purpose, because the reset takes back blocks that were never
    // freed.
    HeapAllocate(1000);
    HeapAllocate(2000);
    HeapReset();
    EXPECT_EQ(HeapFreeBytes(), HeapArenaSize);
}

TEST_F(HeapTest, ReopenCyclesDoNotLeakTheArena) {
    // A port closed and opened again takes the same three blocks each time.
    uint32_t before = HeapFreeBytes();
    // Each cycle takes 6,444 bytes and frees them in reverse order. Even one byte lost per cycle
    // would lower the final count by 1,000.
    for (int i = 0; i < 1000; ++i) {
        void* record = HeapAllocate(200);
        void* in = HeapAllocate(2148);
        void* out = HeapAllocate(4096);
        ASSERT_TRUE(record && in && out) << "cycle " << i;
        HeapFree(out, 4096);
        HeapFree(in, 2148);
        HeapFree(record, 200);
    }
    EXPECT_EQ(HeapFreeBytes(), before);
}

} // namespace
