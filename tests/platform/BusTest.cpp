/*
 * Checks that an unclaimed port reads FFh and that nested interrupt-off sections turn interrupts
 * on again only at the outermost restore.
 */
#include "platform/core/Bus.h"
#include "tests/support/VirtualPc.h"

namespace {

class BusTest : public VirtualPcTest {};

TEST_F(BusTest, UnclaimedPortReadsAsEmptyBus) {
    EXPECT_EQ(PortIn(0x3F8), 0xFF);
}

TEST_F(BusTest, InterruptSectionsNest) {
    bool outer = DisableInterrupts();
    bool inner = DisableInterrupts();
    RestoreInterrupts(inner);
    EXPECT_FALSE(Bus.InterruptFlag) << "an inner restore must not re-enable";
    RestoreInterrupts(outer);
    EXPECT_TRUE(Bus.InterruptFlag);
}

} // namespace
