// The door kit's start-up and end on a caller's line: the port set-up, the door's own exit through the
// termination step, and what a bad speed, a missing UART and local mode do to the line.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/core/Heap.h"
#include "platform/devices/Console.h"
#include "platform/devices/Uart.h"
#include "screen/DirectVideo.h"
#include "screen/Output.h"
#include "screen/ScreenState.h"
#include "tests/door/NodeFilesFixture.h"
#include "tests/serial/SerialFixture.h"

using namespace Uart8250;

namespace {

// The tests reach the UART's registers through this address because no port record is left to go
// through once the door has ended.
constexpr uint16_t Com1 = 0x3F8;

class DoorLineTest : public SerialTest {
  protected:
    void SetUp() override {
        SerialTest::SetUp();
        ConsoleInit();
        DetectVideo();
    }
    // Both lists hold "Field=value" texts laid over the standard records, so a test names just
    // what differs. The text is cut at the first '='. The field must exist, because the result of
    // FindField is dereferenced unchecked. Without an '=' the whole text becomes both name and
    // value, since npos + 1 wraps to 0.
    void MakeNode(std::initializer_list<std::string> drop, std::initializer_list<std::string> config = {}) {
        Bytes configRecord = StandardConfig();
        for (const std::string& pair : config) {
            size_t eq = pair.find('=');
            SetField(configRecord.data(), *FindField(NodeRecordKind::Config, pair.substr(0, eq)), pair.substr(eq + 1));
        }
        Bytes dropRecord = StandardDrop();
        for (const std::string& pair : drop) {
            size_t eq = pair.find('=');
            SetField(dropRecord.data(), *FindField(NodeRecordKind::Drop, pair.substr(0, eq)), pair.substr(eq + 1));
        }
        Bbs.MakeNode(configRecord, dropRecord);
    }
    // DLAB swaps the divisor latch in at addresses that otherwise hold the data and interrupt
    // enable registers. LCR is therefore read first and put back afterwards, or later accesses
    // would land in the latch.
    static uint16_t Divisor() {
        uint8_t lcr = PortIn(Com1 + Offset::Lcr);
        PortOut(Com1 + Offset::Lcr, static_cast<uint8_t>(lcr | Lcr::Dlab));
        uint16_t divisor = static_cast<uint16_t>(PortIn(Com1 + Offset::Dlm) << 8 | PortIn(Com1 + Offset::Dll));
        PortOut(Com1 + Offset::Lcr, lcr);
        return divisor;
    }
    // Rows and columns count from 1, and a cell takes two bytes with the character first, so row
    // 2, column 3 is at 160 + 4 = 164. Trailing blanks are cut. A blank row gives an empty string,
    // because npos + 1 is 0.
    static std::string ScreenRow(int row) {
        std::string text;
        for (int column = 1; column <= 80; ++column)
            text += static_cast<char>(
                VideoLoadByte(ColourSegment, static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2)));
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    BbsFolder Bbs;
};

TEST_F(DoorLineTest, TheDoorsOwnExitLeavesDtrAndRtsUpAndSendsWhatWasQueued) {
    ScriptedLine& line = Line();
    MakeNode({"LocalMode=0", "BaudRate=19200"});
    // RunToHalt gives -1 when the function comes back without halting; a halt gives its exit code,
    // as the Halt(0) below shows.
    ASSERT_EQ(RunToHalt(DoorKitStartup), -1);
    ASSERT_NE(Screen.DoorPort, nullptr);
    EXPECT_EQ(Screen.DoorPort->InSize, 1000) << "the door runs on the second open";
    // 115200 / 19200 = 6.
    EXPECT_EQ(Divisor(), 6);
    EXPECT_EQ(PortIn(Com1 + Offset::Lcr), 0x03) << "8 data bits, no parity, 1 stop bit";
    // The caller stops taking bytes; what the door queues last waits in the output buffer when it ends.
    line.SetHostRoom(0);
    SendRemote("\x1B[20;1H");
    EXPECT_GT(Screen.DoorPort->OutCount, 0);
    // Ten ticks into the end the caller takes bytes again.
    static ScriptedLine* caller;
    // The service lambda captures nothing, so it reaches the line through a static pointer.
    caller = &line;
    static int releaser;
    HostSource release;
    // The address of releaser is just a key: RemoveHostSource finds the source again by it.
    release.Device = &releaser;
    release.Service = [](void*, short) {
        if (ReadTickCount() >= 10) caller->SetHostRoom(SIZE_MAX);
    };
    AddHostSource(release);
    // The end has to wait for the caller here, as the release comes from a host source that runs
    // while the termination step is draining the port.
    EXPECT_EQ(RunToHalt([] { Halt(0); }), 0);
    RemoveHostSource(&releaser);
    Settle();
    EXPECT_EQ(line.Sent, "\x1B[20;1H");
    EXPECT_EQ(Serial.PortSlots[1], nullptr) << "the termination step closed the port";
    EXPECT_TRUE(line.Dtr());
    EXPECT_TRUE(line.Rts());
    EXPECT_EQ(line.HangUps, 0);
    // The compare is exact, so OUT2 must be down as well as the two modem lines up.
    EXPECT_EQ(PortIn(Com1 + Offset::Mcr), Mcr::Dtr | Mcr::Rts)
        << "interrupts off, the modem lines as the door left them";
    EXPECT_EQ(GetVector(0x0C), nullptr);
}

struct BaudCase {
    const char* Name;
    const char* BaudRate;
};

// 50 and 230400 lie outside the 110 to 115200 that SetLine accepts, and 0 is its request to keep
// the present speed.
const BaudCase BadBauds[] = {{"TooSlow", "50"}, {"TooFast", "230400"}, {"Zero", "0"}};

class DoorLineBaud : public DoorLineTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(DoorLineBaud, ASpeedTheUartCannotTakeLeavesTheOneItHas) {
    Line();
    // The BBS left the UART at 2400 baud.
    PortOut(Com1 + Offset::Lcr, Lcr::Dlab | 0x03);
    // 115200 / 2400 = 48 fits in the low latch byte, and the high byte is cleared so that no old
    // value adds to it. The last LCR write closes the latch and keeps 8N1.
    PortOut(Com1 + Offset::Dll, 48);
    PortOut(Com1 + Offset::Dlm, 0);
    PortOut(Com1 + Offset::Lcr, 0x03);
    MakeNode({"LocalMode=0", std::string("BaudRate=") + GetParam().BaudRate});
    ASSERT_EQ(RunToHalt(DoorKitStartup), -1) << "the door runs on";
    ASSERT_NE(Screen.DoorPort, nullptr);
    EXPECT_EQ(Divisor(), 48);
    // The drop record names another speed, so 2400 can only have come from the divisor in the
    // UART.
    EXPECT_EQ(Screen.DoorPort->Baud, 2400);
    EXPECT_EQ(PortIn(Com1 + Offset::Mcr) & (Mcr::Dtr | Mcr::Rts), Mcr::Dtr | Mcr::Rts);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoorLineBaud, ::testing::ValuesIn(BadBauds),
                         [](const auto& test) { return std::string(test.param.Name); });

struct NoPortCase {
    const char* Name;
    const char* ComPortNumber;
};

// COM1 has a caller in every case; the door is pointed elsewhere.
const NoPortCase NoPortCases[] = {{"NoUartAtCom2", "2"}, {"PortNumberZero", "0"}, {"PortNumberNine", "9"}};

class DoorLineNoPort : public DoorLineTest, public ::testing::WithParamInterface<NoPortCase> {};

// COM2 is a valid number with no UART behind it, while 0 and 9 fall outside COM1 to COM8. All
// three must end alike.
TEST_P(DoorLineNoPort, FailsWithTheStatusNumberAndCodeZero) {
    Line();
    MakeNode({"LocalMode=0"}, {std::string("ComPortNumber=") + GetParam().ComPortNumber});
    // Here 0 is an exit code: start-up halts by itself instead of returning, which would give -1.
    EXPECT_EQ(RunToHalt(DoorKitStartup), 0);
    // The space after \xFE also ends the hex escape; an F directly behind it would be read as
    // another hex digit.
    EXPECT_EQ(ScreenRow(1), "\xFE Failed to open port: 8906");
    EXPECT_EQ(Serial.PortSlots[1], nullptr);
    EXPECT_EQ(HeapFreeBytes(), HeapArenaSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoorLineNoPort, ::testing::ValuesIn(NoPortCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(DoorLineTest, LocalModeTouchesNoPort) {
    Line();
    // MCR is read before start-up so that the later compare shows it untouched, whatever value it
    // had.
    uint8_t mcr = PortIn(Com1 + Offset::Mcr);
    MakeNode({"LocalMode=1"});
    ASSERT_EQ(RunToHalt(DoorKitStartup), -1);
    EXPECT_EQ(Screen.DoorPort, nullptr);
    EXPECT_EQ(ComUart(1)->Ier, 0);
    EXPECT_EQ(PortIn(Com1 + Offset::Mcr), mcr);
    EXPECT_EQ(GetVector(0x0C), nullptr);
}

} // namespace
