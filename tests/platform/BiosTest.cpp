/*
 * Checks the virtual PC's BIOS as a DOS program meets it: bytes at fixed real-mode addresses, the
 * configuration call of interrupt 15h, and the setting that picks the machine model. The tests
 * call Int15 with a register set and read memory through PeekByte. The machine starts as an AT, so
 * a test about the PS/2 calls BiosReset first.
 */
#include "platform/devices/Bios.h"
#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/devices/Video.h"
#include "platform/machine/Machine.h"
#include "tests/support/VirtualPc.h"

#include <cstdlib>
#include <string>

namespace {

class BiosTest : public VirtualPcTest {};

// All but AX start at zero with carry clear, so whatever else is set afterwards came from the
// service.
Registers Call15(uint16_t ax) {
    Registers r{ax, 0, 0, 0, 0, false};
    Int15(r);
    return r;
}

TEST_F(BiosTest, AnAtHasTheModelByteButNoConfigurationService) {
    EXPECT_EQ(PeekByte(0xF000, 0xFFFE), 0xFC);
    Registers r = Call15(0xC000);
    EXPECT_TRUE(r.Carry);
    EXPECT_EQ(r.ES, 0);
    EXPECT_EQ(r.BX, 0);
}

TEST_F(BiosTest, APs2PointsAtItsConfigurationTable) {
    BiosReset(MachineModel::Ps2);
    EXPECT_EQ(PeekByte(0xF000, 0xFFFE), 0xFC);
    Registers r = Call15(0xC000);
    ASSERT_FALSE(r.Carry);
    ASSERT_FALSE(r.ES == 0 && r.BX == 0);
    EXPECT_EQ(PeekByte(r.ES, r.BX) | PeekByte(r.ES, r.BX + 1) << 8, 8) << "the table's length";
    EXPECT_EQ(PeekByte(r.ES, r.BX + 2), 0xFC) << "model";
    EXPECT_EQ(PeekByte(r.ES, r.BX + 3), 0x04) << "submodel: a Model 50";
}

TEST_F(BiosTest, OtherServicesOfInterrupt15AreLeftAlone) {
    BiosReset(MachineModel::Ps2);
    Registers r = Call15(0x8600);
    EXPECT_EQ(r.AX, 0x8600);
    EXPECT_FALSE(r.Carry);
    EXPECT_EQ(r.ES, 0);
}

TEST_F(BiosTest, TheTickCounterReadsLowByteFirst) {
    SetTestTicks(0x123456);
    EXPECT_EQ(PeekByte(0x0040, 0x006C), 0x56);
    EXPECT_EQ(PeekByte(0x0040, 0x006D), 0x34);
    EXPECT_EQ(PeekByte(0x0040, 0x006E), 0x12);
    EXPECT_EQ(PeekByte(0x0040, 0x006F), 0x00);
    // 0040:006C and 0000:046C are both linear address 46Ch.
    EXPECT_EQ(PeekByte(0x0000, 0x046C), 0x56) << "the same byte by another segment:offset";
}

TEST_F(BiosTest, TextMemoryReadsThroughEitherAddressForm) {
    // The cell's low byte is the character and its high byte the attribute. B800:0010 and
    // B000:8010 are both linear B8010h.
    VideoStoreCell(ColourSegment, 0x0010, 0x1E41);
    EXPECT_EQ(PeekByte(0xB800, 0x0010), 0x41);
    EXPECT_EQ(PeekByte(0xB800, 0x0011), 0x1E);
    EXPECT_EQ(PeekByte(0xB000, 0x8010), 0x41);
}

struct ModelCase {
    const char* Name;
    const char* Value;
    bool Valid;
    MachineModel Model;
};
const ModelCase ModelCases[] = {
    {"Unset", nullptr, true, MachineModel::At}, {"At", "at", true, MachineModel::At},
    {"Ps2", "ps2", true, MachineModel::Ps2},    {"Ps2Upper", "PS2", true, MachineModel::Ps2},
    {"Unknown", "xt", false, MachineModel::At}, {"Spelt", "ps/2", false, MachineModel::At},
};

class ModelSettingTest : public BiosTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelSettingTest, NamesTheMachine) {
    // Starts as the PS/2, so the rows that expect an AT pass only if the parser really writes its
    // result.
    MachineModel model = MachineModel::Ps2;
    ASSERT_EQ(ParseMachineModel(GetParam().Value, model), GetParam().Valid);
    if (GetParam().Valid) {
        EXPECT_EQ(model, GetParam().Model);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ModelSettingTest, ::testing::ValuesIn(ModelCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(BiosTest, ABadModelSettingEndsTheProgramBeforeTheDoorStarts) {
    setenv("DOOR_MODEL", "xt", 1);
    int code = RunToHalt([] { MachineModelSetting(); });
    // Removed before the check, so that the bad value cannot reach a later test in the same
    // process.
    unsetenv("DOOR_MODEL");
    EXPECT_EQ(code, BadSettingExitCode);
}

} // namespace
