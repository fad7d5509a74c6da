/*
 * Checks the emulated PC video adapter through the ways a program reaches it: text memory by
 * segment and offset, the BIOS calls of Int10, and the colour status port. The results show in the
 * registers, in the bytes read back and in the shared Video state. A test that needs a certain
 * adapter therefore calls VideoReset before it looks at anything. The last tests cover how a
 * setting's text chooses the adapter and how a bad one ends the program.
 */
#include "platform/devices/Video.h"
#include "platform/core/Bus.h"
#include "platform/core/Exit.h"
#include "platform/devices/Bios.h"
#include "platform/frontends/Terminal.h"
#include "platform/machine/Machine.h"
#include "tests/support/VirtualPc.h"

#include <cstdlib>
#include <string>

namespace {

class VideoTest : public VirtualPcTest {};

TEST_F(VideoTest, AStorePastTheSegmentsEndWrapsInsideIt) {
    // The low byte 0x42 is the character and lands on the last offset; the high byte 0x41 belongs
    // at 0x8000, which is offset 0 again in a 32 KB segment.
    VideoStoreCell(ColourSegment, 0x7FFF, 0x4142);
    EXPECT_EQ(VideoLoadByte(ColourSegment, 0x7FFF), 0x42);
    EXPECT_EQ(VideoLoadByte(ColourSegment, 0x0000), 0x41) << "the attribute byte wraps to offset 0";
    VideoStoreCell(ColourSegment, 0x8000 + 10, 0x1E58);
    EXPECT_EQ(VideoLoadByte(ColourSegment, 10), 0x58);
    VideoStoreByte(MonoSegment, 0xFFFF, 0x33);
    EXPECT_EQ(VideoLoadByte(MonoSegment, 0x7FFF), 0x33);
    EXPECT_EQ(VideoLoadByte(ColourSegment, 0x7FFE), ' ') << "the other segment is not touched";
}

TEST_F(VideoTest, ASegmentWithoutTextMemoryKeepsNothing) {
    uint64_t changes = Video.Changes;
    VideoStoreCell(0xA000, 0, 0x0741);
    // 0xFF is what an empty bus reads as; a cell that had been kept would give 0x41.
    EXPECT_EQ(VideoLoadByte(0xA000, 0), 0xFF);
    EXPECT_EQ(Video.Changes, changes);
}

TEST_F(VideoTest, StoresCountAsChangesForTheFrontEnd) {
    uint64_t changes = Video.Changes;
    VideoStoreCell(ColourSegment, 0, 0x0741);
    EXPECT_GT(Video.Changes, changes);
}

// Makes one video BIOS call and returns the registers as the call left them. The function number
// goes in the high byte of ax, so 0x0F00 is function 0Fh.
Registers Call10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers r{ax, bx, cx, dx, 0, false};
    Int10(r);
    return r;
}

// What each adapter answers to the tests that tell them apart: mode, 1C00h (VGA), 1200h/BL=32h (MCGA and VGA),
// 1200h/BL=10h (EGA and VGA).
struct AdapterCase {
    const char* Name;
    AdapterKind Kind;
    uint8_t Mode;
    bool AnswersStateSize, AnswersVideoAccess, AnswersEgaInformation;
};
const AdapterCase AdapterCases[] = {
    {"Vga", AdapterKind::Vga, 3, true, true, true},      {"Ega", AdapterKind::Ega, 3, false, false, true},
    {"Mcga", AdapterKind::Mcga, 3, false, true, false},  {"Cga", AdapterKind::Cga, 3, false, false, false},
    {"Mono", AdapterKind::Mono, 7, false, false, false},
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test beside the one VideoTest already has.
class AdapterTest : public VideoTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(AdapterTest, AnswersTheVideoBiosAsThatAdapterWould) {
    const AdapterCase& c = GetParam();
    VideoReset(c.Kind);
    // Function 0Fh answers with the mode in AL and the number of columns in AH.
    Registers mode = Call10(0x0F00);
    EXPECT_EQ(Low(mode.AX), c.Mode);
    EXPECT_EQ(High(mode.AX), 80);
    EXPECT_EQ(ActiveSegment(), c.Mode == 7 ? MonoSegment : ColourSegment);

    Registers state = Call10(0x1C00, 0, 0xFFFF);
    // An adapter that knows the function repeats its number in AL. AL goes in as 0, so 1Ch can
    // only come from an answer.
    EXPECT_EQ(Low(state.AX) == 0x1C, c.AnswersStateSize);
    Registers access = Call10(0x1200, 0x0032);
    EXPECT_EQ(Low(access.AX) == 0x12, c.AnswersVideoAccess);
    // BL selects the subfunction 10h; the 0xFF in BH and the 0xFFFF in CX are marks that a real
    // answer has to overwrite.
    Registers ega = Call10(0x1200, 0xFF10, 0xFFFF);
    EXPECT_EQ(ega.CX != 0xFFFF, c.AnswersEgaInformation);
    if (c.AnswersEgaInformation) {
        EXPECT_EQ(High(ega.BX), 0) << "a colour EGA";
    } else {
        EXPECT_EQ(ega.BX, 0xFF10) << "an adapter without the function leaves the registers alone";
        EXPECT_EQ(ega.AX, 0x1200);
    }
}

TEST_P(AdapterTest, StatusPort3DAIsThereOnlyOnColourAdapters) {
    VideoReset(GetParam().Kind);
    bool colour = GetParam().Kind != AdapterKind::Mono;
    // Each retrace bit must both rise and fall within a frame's worth of reads, so a wait on either ends.
    int horizontalOn = 0, verticalOn = 0;
    const int reads = 64;
    for (int i = 0; i < reads; ++i) {
        uint8_t status = PortIn(ColourStatusPort);
        if (!colour) {
            ASSERT_EQ(status, 0xFF) << "an empty bus";
        }
        horizontalOn += status & ColourStatus::HorizontalRetrace ? 1 : 0;
        verticalOn += status & ColourStatus::VerticalRetrace ? 1 : 0;
    }
    // The empty bus reads as all ones, so both counts would be 64 here and fail the upper bounds
    // below.
    if (!colour) return;
    EXPECT_GT(horizontalOn, 0);
    EXPECT_LT(horizontalOn, reads);
    EXPECT_GT(verticalOn, 0);
    EXPECT_LT(verticalOn, reads);
}

INSTANTIATE_TEST_SUITE_P(Adapters, AdapterTest, ::testing::ValuesIn(AdapterCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(VideoTest, TheSnowWaitEndsWithinAFewReads) {
    VideoReset(AdapterKind::Cga);
    // The 100 rounds let each wait begin wherever the one before it left the status port.
    for (int store = 0; store < 100; ++store) {
        int reads = 1;
        uint8_t status = PortIn(ColourStatusPort);
        if (status & ColourStatus::VerticalRetrace) continue;
        // A retrace already under way may be nearly over, so the wait first lets it pass and then
        // catches the start of the next one. Both loops share one count of reads.
        while (status & ColourStatus::HorizontalRetrace) {
            status = PortIn(ColourStatusPort);
            ASSERT_LT(++reads, 16);
        }
        while (!(status & ColourStatus::HorizontalRetrace)) {
            status = PortIn(ColourStatusPort);
            ASSERT_LT(++reads, 16);
        }
    }
}

TEST_F(VideoTest, CursorShapeAndPositionAreKeptAndReadBack) {
    Call10(0x0100, 0, 0x2000);
    EXPECT_FALSE(CursorVisible());
    Call10(0x0100, 0, 0x0607);
    EXPECT_TRUE(CursorVisible());
    // DH is the row and DL the column, both from 0: 0x1104 is row 17, column 4.
    Call10(0x0200, 0, 0, 0x1104);
    Call10(0x0200, 0x0100, 0, 0x0000); // page 1 is never shown
    Registers read = Call10(0x0300);
    EXPECT_EQ(read.DX, 0x1104);
    EXPECT_EQ(read.CX, 0x0607);
    EXPECT_EQ(Video.CursorRow, 17);
    EXPECT_EQ(Video.CursorColumn, 4);
    Call10(0x0200, 0, 0, 0x1900);
    EXPECT_FALSE(CursorVisible()) << "row 25 (0-based) is off the screen";
}

TEST_F(VideoTest, PowerOnCursorIsTheUnderlineOfTheAdapter) {
    EXPECT_EQ(Call10(0x0300).CX, 0x0607);
    VideoReset(AdapterKind::Mono);
    EXPECT_EQ(Call10(0x0300).CX, 0x0B0C);
}

struct SettingCase {
    const char* Name;
    const char* Value;
    bool Valid;
    // Compared only when Valid is true.
    AdapterKind Kind;
};
// Null and empty both mean the default, VGA. Upper and lower case are the same, but the whole text
// has to match, so a trailing space makes it invalid.
const SettingCase SettingCases[] = {
    {"Unset", nullptr, true, AdapterKind::Vga},    {"Empty", "", true, AdapterKind::Vga},
    {"Vga", "vga", true, AdapterKind::Vga},        {"EgaUpper", "EGA", true, AdapterKind::Ega},
    {"Mcga", "mcga", true, AdapterKind::Mcga},     {"Cga", "Cga", true, AdapterKind::Cga},
    {"Mono", "mono", true, AdapterKind::Mono},     {"Unknown", "hercules", false, AdapterKind::Vga},
    {"Trailing", "vga ", false, AdapterKind::Vga},
};

class VideoSettingTest : public VideoTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(VideoSettingTest, NamesTheAdapter) {
    // Starts as something other than VGA, so the default for null and empty must really be
    // written.
    AdapterKind kind = AdapterKind::Cga;
    ASSERT_EQ(ParseVideoAdapter(GetParam().Value, kind), GetParam().Valid);
    if (GetParam().Valid) {
        EXPECT_EQ(kind, GetParam().Kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, VideoSettingTest, ::testing::ValuesIn(SettingCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(VideoTest, ABadSettingEndsTheProgramBeforeTheDoorStarts) {
    setenv("DOOR_VIDEO", "hercules", 1);
    int code = RunToHalt([] { VideoAdapterSetting(); });
    // The environment belongs to the whole test process, so the setting is removed before the
    // check and later tests do not see it.
    unsetenv("DOOR_VIDEO");
    EXPECT_EQ(code, BadSettingExitCode);
}

} // namespace
