// Direct video output: the adapter detection through the video BIOS, the cell stores and the CGA retrace wait.
#include "screen/DirectVideo.h"

#include "platform/core/Bus.h"
#include "platform/devices/Video.h"
#include "tests/screen/ScreenBench.h"

#include <vector>

namespace {

// Checks adapter detection and direct text-memory writes on a virtual PC. A test picks an adapter
// with VideoReset, runs DetectVideo to refresh the Screen fields, then calls VideoWrite and reads
// the cells back. That order matters because detection describes the adapter set at the time of
// the call. The retrace tests also replace the bus with a single scripted status port, whose
// answers and read count live in the shared Script and are set afresh in each test.
class DirectVideoTest : public ScreenTest {};

struct AdapterCase {
    const char* Name;
    AdapterKind Adapter;
    uint16_t WantSegment;
    uint8_t WantClass;
    bool WantSnowCheck;
};

// Only Mono uses segment B000h, and only the CGA asks for the snow check.
const AdapterCase AdapterCases[] = {
    {"Vga", AdapterKind::Vga, 0xB800, 4, false},   {"Mcga", AdapterKind::Mcga, 0xB800, 3, false},
    {"Ega", AdapterKind::Ega, 0xB800, 2, false},   {"Cga", AdapterKind::Cga, 0xB800, 1, true},
    {"Mono", AdapterKind::Mono, 0xB000, 0, false},
};

class DetectVideoTest : public DirectVideoTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(DetectVideoTest, ClassifiesTheAdapter) {
    const AdapterCase& c = GetParam();
    // SetUp has already run detection once, so it has to run again after the adapter changes, or
    // Screen would still describe the earlier one.
    VideoReset(c.Adapter);
    DetectVideo();
    EXPECT_EQ(Screen.VideoSegment, c.WantSegment);
    EXPECT_EQ(Screen.AdapterClass, c.WantClass);
    EXPECT_EQ(Screen.SnowCheck, c.WantSnowCheck);
}

INSTANTIATE_TEST_SUITE_P(Adapters, DetectVideoTest, ::testing::ValuesIn(AdapterCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(DirectVideoTest, EmptyTextStoresNothing) {
    // The row starts as x in attribute 07h, so a stray store of either the character or 1Fh would
    // show.
    FillRow(3, 'x');
    VideoWrite("", 3, 5, 0x1F);
    EXPECT_EQ(CellChar(3, 5), 'x');
    EXPECT_EQ(CellAttr(3, 5), 0x07);
}

TEST_F(DirectVideoTest, TextPastColumn80GoesOnInTheNextRowAndTheCursorStays) {
    MoveCursor(7, 7);
    // Text memory is linear: row 3, column 80 is offset 2 * 160 + 79 * 2 = 478, and the next cell,
    // 480, is row 4, column 1.
    VideoWrite("ab", 3, 80, 0x1F);
    EXPECT_EQ(CellChar(3, 80), 'a');
    EXPECT_EQ(CellChar(4, 1), 'b');
    EXPECT_EQ(CellAttr(4, 1), 0x1F);
    EXPECT_EQ(CursorColumn(), 7);
    EXPECT_EQ(CursorRow(), 7);
}

TEST_F(DirectVideoTest, MonochromeModeWritesSegmentB000) {
    VideoReset(AdapterKind::Mono);
    DetectVideo();
    VideoWrite("m", 2, 3, 0x70);
    // Row 2, column 3: one row of 160 bytes plus two cells of 2 bytes. It is worked out here
    // because CellChar reads only the colour segment.
    uint16_t offset = 160 + 4;
    EXPECT_EQ(VideoLoadByte(MonoSegment, offset), 'm');
    EXPECT_EQ(VideoLoadByte(MonoSegment, offset + 1), 0x70);
    EXPECT_NE(VideoLoadByte(ColourSegment, offset), 'm');
}

// A status register that answers a script of values, to follow the retrace wait read by read.
struct StatusScript {
    std::vector<uint8_t> Values;
    size_t Reads = 0;
    bool StoredBeforeLastRead = false;
};
StatusScript Script;
constexpr uint16_t CgaStatusPort = 0x3DA;

uint8_t ReadScriptedStatus(void*, uint16_t) {
    // Looks at the cell before answering, so an S found here was stored before the read that
    // should have released it.
    if (ScreenTest::CellChar(1, 1) == 'S') Script.StoredBeforeLastRead = true;
    // Past the script's end both retrace bits are set, which releases a waiting writer: one read
    // too many fails the count instead of looping on.
    uint8_t value = Script.Reads < Script.Values.size() ? Script.Values[Script.Reads] : 0x09;
    ++Script.Reads;
    return value;
}

struct RetraceCase {
    const char* Name;
    std::vector<uint8_t> Status;
    size_t WantReads;
};

// Bit 3 is vertical retrace and releases the store by itself; bit 0 must be seen to go from 0 to
// 1. In the last case 01 01 is a retrace already running, 00 00 the display, and the fifth read
// the new start.
const RetraceCase RetraceCases[] = {
    {"VerticalRetraceStoresAtOnce", {0x08}, 1},
    {"VerticalRetraceWinsOverHorizontal", {0x09}, 1},
    {"DisplayActiveWaitsForTheNextHorizontalRetrace", {0x00, 0x00, 0x00, 0x01}, 4},
    {"RetraceUnderWayWaitsForItsEndAndTheNextStart", {0x01, 0x01, 0x00, 0x00, 0x01}, 5},
};

class RetraceWaitTest : public DirectVideoTest, public ::testing::WithParamInterface<RetraceCase> {};

TEST_P(RetraceWaitTest, StoresOnlyAfterTheRetraceBegins) {
    VideoReset(AdapterKind::Cga);
    DetectVideo();
    ASSERT_TRUE(Screen.SnowCheck);
    // A bus with only the scripted status register on it.
    BusReset();
    // Only Values is given, so the read count and the flag return to 0 and false for each case.
    Script = StatusScript{GetParam().Status};
    IoClaim claim;
    claim.First = CgaStatusPort;
    claim.Count = 1;
    claim.Read = ReadScriptedStatus;
    ASSERT_TRUE(ClaimPorts(claim));
    VideoWrite("S", 1, 1, 0x07);
    EXPECT_EQ(Script.Reads, GetParam().WantReads);
    EXPECT_FALSE(Script.StoredBeforeLastRead);
    EXPECT_EQ(CellChar(1, 1), 'S');
}

INSTANTIATE_TEST_SUITE_P(Cga, RetraceWaitTest, ::testing::ValuesIn(RetraceCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(DirectVideoTest, NoAdapterButTheCgaWaitsForRetrace) {
    BusReset();
    Script = StatusScript{{0x00}};
    IoClaim claim;
    claim.First = CgaStatusPort;
    claim.Count = 1;
    claim.Read = ReadScriptedStatus;
    ASSERT_TRUE(ClaimPorts(claim));
    // Reads adds up over the four adapters, so the one check after the loop covers them together.
    for (AdapterKind adapter : {AdapterKind::Vga, AdapterKind::Ega, AdapterKind::Mcga, AdapterKind::Mono}) {
        VideoReset(adapter);
        DetectVideo();
        VideoWrite("v", 1, 1, 0x07);
    }
    EXPECT_EQ(Script.Reads, 0u);
}

} // namespace
