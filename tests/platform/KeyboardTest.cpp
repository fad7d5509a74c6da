/*
 * Feeds keys into the keyboard buffer and reads them back through the local key calls, including
 * what a read or a poll does while the buffer is empty.
 */
#include "platform/devices/Keyboard.h"
#include "platform/core/Idle.h"
#include "platform/devices/Console.h"
#include "tests/support/VirtualPc.h"

namespace {

class KeyboardTest : public VirtualPcTest {};

TEST_F(KeyboardTest, AnExtendedKeyIsReadAsZeroThenItsScanCode) {
    // A character of 0 marks an extended key. It takes one place in the buffer but two reads.
    ASSERT_TRUE(PushKey(0, 59));
    ASSERT_TRUE(PushKey('a', 30));
    EXPECT_TRUE(LocalKeyPressed());
    EXPECT_EQ(ReadLocalKey(), 0);
    EXPECT_TRUE(LocalKeyPressed()) << "the scan code is still owed";
    EXPECT_EQ(ReadLocalKey(), 59);
    EXPECT_EQ(ReadLocalKey(), 'a');
    EXPECT_FALSE(LocalKeyPressed());
}

TEST_F(KeyboardTest, AFullBufferDropsTheKeyAndTakesKeysAgainOnceOneIsRead) {
    for (int i = 0; i < KeyboardState::Capacity; ++i)
        ASSERT_TRUE(PushKey(static_cast<uint8_t>('a' + i), 0)) << i;
    EXPECT_FALSE(PushKey('!', 0));
    EXPECT_EQ(ReadLocalKey(), 'a');
    // The new key reuses the place of 'a' but must come out last, after the older keys.
    EXPECT_TRUE(PushKey('#', 0)) << "the freed place is used, wrapping round the ring";
    for (int i = 1; i < KeyboardState::Capacity; ++i)
        EXPECT_EQ(ReadLocalKey(), 'a' + i);
    EXPECT_EQ(ReadLocalKey(), '#');
    EXPECT_FALSE(LocalKeyPressed());
}

TEST_F(KeyboardTest, PollingWithoutAKeyIdles) {
    uint64_t before = Idle.Blocks;
    for (int i = 0; i < 500; ++i)
        ASSERT_FALSE(LocalKeyPressed());
    EXPECT_GE(Idle.Blocks - before, 5u) << "a poll loop must sleep on the host, not spin";
}

int ServiceCalls;
void TypeAKeyLater(void*, short) {
    // Testing for exactly the fifth call pushes one key, however often the service runs
    // afterwards.
    if (++ServiceCalls == 5) PushKey('z', 44);
}

TEST_F(KeyboardTest, ReadWaitsOnTheHostUntilAKeyArrives) {
    ServiceCalls = 0;
    HostSource keys;
    keys.Service = TypeAKeyLater;
    ASSERT_TRUE(AddHostSource(keys));
    // The buffer is empty here, so the read can return only if it keeps servicing the host sources
    // while it waits.
    EXPECT_EQ(ReadLocalKey(), 'z');
    EXPECT_GE(ServiceCalls, 5);
}

} // namespace
