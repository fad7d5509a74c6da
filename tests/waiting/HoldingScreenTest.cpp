// The holding screen on the virtual PC: the local cells of the logo and the caller's bytes against golden
// fixtures, the cycle that a local key ends, and the screen with the status bar on.
#include "waiting/HoldingScreen.h"

#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Clock.h"
#include "platform/core/Idle.h"
#include "platform/devices/Console.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/SerialHardware.h"
#include "platform/devices/Video.h"
#include "platform/lines/LineScripted.h"
#include "screen/DirectVideo.h"
#include "screen/Output.h"
#include "screen/ScreenState.h"
#include "serial/PortLayer.h"
#include "serial/SerialState.h"
#include "sysop/replay/Vterm.h"
#include "tests/support/HeardEvents.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/VirtualPc.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string FixtureDir = WARDEN_SOURCE_DIR "/tests/waiting/fixtures/";
constexpr uint8_t EnterScan = 28;

// The stream as readable text: ESC as \x1B, and a line break after each CR LF so that the rows stand apart.
std::string Escaped(const std::string& stream) {
    std::string out;
    for (char c : stream) {
        if (c == '\x1B')
            out += "\\x1B";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// A fixture is compared as it is in the repository. WARDEN_WRITE_FIXTURES=1 writes it anew from the run and fails,
// so that a rewritten fixture is looked at before it is trusted.
void ExpectMatchesFixture(const std::string& name, const std::string& actual) {
    const std::string path = FixtureDir + name;
    const char* write = std::getenv("WARDEN_WRITE_FIXTURES");
    if (write && std::string(write) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        ADD_FAILURE() << "fixture " << name << " written; check it by hand and run again";
        return;
    }
    EXPECT_EQ(ReadText(path), actual) << "the run differs from fixture " << name;
}

// Checks and keys that come at given milliseconds of the test clock, run from inside the door's delays.
struct ClockAlarms {
    struct Alarm {
        uint64_t AtMs;
        std::function<void()> Action;
        bool Rung;
    };
    std::vector<Alarm> Alarms;

    static void Service(void* device, short) {
        for (Alarm& alarm : static_cast<ClockAlarms*>(device)->Alarms)
            if (!alarm.Rung && Clock.TestMs >= alarm.AtMs) {
                alarm.Rung = true;
                alarm.Action();
            }
    }
};

class HoldingScreenTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        HoldingReset();
        DropFile.LocalMode = 1;
        Door.EmulationMode = "ANS";
        ConsoleInit();
        DetectVideo();
    }

    void TearDown() override {
        RemoveHostSource(&Alarms);
        if (Screen.DoorPort) ClosePort(Screen.DoorPort);
    }

    // What start-up leaves for the door program: a caller on COM1 (a scripted line) with the door's port open,
    // the window (below the status bar when it is on) and the mirror on the console's cursor.
    void StartDoorRun(bool statusBar = false) {
        PortLayerInit();
        UartInit();
        TimerInit();
        Line = &AttachScriptedLine(1, UartType::Uart16550A);
        // The output buffer of the door's first open holds the whole logo, so drawing it waits for nothing.
        OpenPort(Screen.DoorPort, 0, 1000, 4096);
        ASSERT_EQ(CommStatus, 0);
        SetLine(Screen.DoorPort, 38400, 0, 8, 1);
        DropFile.LocalMode = 0;
        DropFile.StatusBarOn = statusBar;
        Screen.ScreenBottom = static_cast<uint8_t>(WindowBottom());
        SetWindow(1, statusBar ? 3 : 1, 80, Screen.ScreenBottom);
        Screen.MirrorColumn = static_cast<uint8_t>(CursorColumn());
        Screen.MirrorRow = static_cast<uint8_t>(CursorRow() + (statusBar ? 2 : 0));
    }

    // Everything the caller has received so far, the output buffer emptied onto the line first.
    std::string CallerStream() {
        DrainOutput(Screen.DoorPort, 100);
        for (int i = 0; i < 8; ++i)
            ServiceHost(0);
        return Line->TakeSent();
    }

    void SetAlarm(uint64_t atMs, std::function<void()> action) {
        if (Alarms.Alarms.empty()) {
            HostSource source;
            source.Device = &Alarms;
            source.Service = ClockAlarms::Service;
            AddHostSource(source);
        }
        Alarms.Alarms.push_back({atMs, std::move(action), false});
    }

    static char CellChar(int row, int column) {
        return static_cast<char>(
            VideoLoadByte(ColourSegment, static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2)));
    }
    static uint8_t CellAttr(int row, int column) {
        return VideoLoadByte(ColourSegment, static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2 + 1));
    }
    static std::string RowText(int row, int first = 1, int last = 80) {
        std::string text;
        for (int column = first; column <= last; ++column)
            text += CellChar(row, column);
        return text;
    }
    // Every cell of the screen: a row of characters, then a row of attributes as hex pairs.
    static std::string ScreenDump() {
        std::string dump;
        char hex[3];
        for (int row = 1; row <= 25; ++row) {
            dump += RowText(row) + "\n";
            for (int column = 1; column <= 80; ++column) {
                std::snprintf(hex, sizeof hex, "%02X", CellAttr(row, column));
                dump += hex;
            }
            dump += "\n";
        }
        return dump;
    }

    ClockAlarms Alarms;
    ScriptedLine* Line = nullptr;
};

// One golden run: the clear, the logo, one full cycle of the animation (a key is already waiting, so the first
// cycle is the last) and the exit, as the caller receives it; and the local screen right after the logo.
TEST_F(HoldingScreenTest, ClearLogoAndOneCycleMatchTheGoldenFixtures) {
    StartDoorRun();
    ClearScreens();
    DrawLogo();
    ExpectMatchesFixture("logo-cells.txt", ScreenDump());
    EXPECT_EQ(Screen.MirrorRow, 17) << "the logo ends with the mirror on row 17";
    EXPECT_EQ(Screen.MirrorColumn, 1);
    PushKey('\r', EnterScan);
    RunAnimation();
    SendBoth("\x1B[20;1H");
    ExpectMatchesFixture("caller-stream.txt", Escaped(CallerStream()));
}

// Checks of the golden run against the texts themselves, so that a fixture written from a wrong run cannot pass.
TEST_F(HoldingScreenTest, LogoRowsStandWhereTheFrameSaysInTheirColours) {
    StartDoorRun();
    ClearScreens();
    DrawLogo();
    EXPECT_EQ(RowText(11, 17, 62), "| W8ing for SysOp to hit a key (          )  |");
    EXPECT_EQ(CellAttr(11, 17), 0x06) << "brown frame";
    EXPECT_EQ(CellAttr(11, 19), 0x05) << "magenta message";
    EXPECT_EQ(CellAttr(11, 46), 0x05);
    EXPECT_EQ(CellAttr(11, 48), 0x03) << "cyan parentheses";
    EXPECT_EQ(CellAttr(11, 59), 0x03);
    EXPECT_EQ(RowText(4, 17, 62), "|     Warden Holding Terminal v1.0 Beta      |");
    EXPECT_EQ(CellAttr(4, 20), 0x13) << "cyan title on blue";
    EXPECT_EQ(RowText(15, 17, 62), "`--------------------------------------------'");
    EXPECT_EQ(CellChar(9, 17), '.');
    EXPECT_EQ(CellChar(9, 62), '.');
    EXPECT_EQ(CellChar(14, 17), ':');
    EXPECT_EQ(CellChar(14, 62), ':');
    EXPECT_EQ(CellAttr(14, 18), 0x13);
    EXPECT_EQ(CellAttr(14, 61), 0x13);
    EXPECT_EQ(RowText(1), std::string(80, ' ')) << "the clear's CR LF leaves row 1 empty";
}

TEST_F(HoldingScreenTest, FirstLetterAfterTheLogoSendsOnlyItsForeground) {
    StartDoorRun();
    ClearScreens();
    DrawLogo();
    PushKey('\r', EnterScan);
    RunAnimation();
    std::string stream = CallerStream();
    EXPECT_EQ(stream.substr(0, 6), "\x1B[2J\r\n");
    // The first forward step writes no letter; the second brings "H" in brown: black was the last background
    // the logo sent, so only the foreground goes out.
    size_t animation = stream.find("\x1B[10;50H");
    ASSERT_NE(animation, std::string::npos);
    const std::string firstSteps = "\x1B[10;50H\x1B[11;50H\x1B[11;51H\x1B[33mH\x1B[11;52H\x1B[33mA";
    EXPECT_EQ(stream.substr(animation, firstSteps.size()), firstSteps);
}

TEST_F(HoldingScreenTest, ALocalKeyEndsTheScreenAfterTheCycleItCameIn) {
    StartDoorRun();
    SetAlarm(1000, [] { PushKey('x', 45); }); // during the first forward pass
    ListenForNodeEvents();
    HoldingScreen();
    EXPECT_EQ(HeardEvents(), (std::vector<NodeEventKind>{NodeEventKind::CallerWaiting, NodeEventKind::SysopAnswered}));
    std::string stream = CallerStream();
    size_t cycles = 0;
    for (size_t at = stream.find("\x1B[11;57H"); at != std::string::npos; at = stream.find("\x1B[11;57H", at + 1))
        ++cycles;
    EXPECT_EQ(cycles, 1u);
    EXPECT_GE(Clock.TestMs, 16u * 200u) << "the cycle ran to its end";
    EXPECT_EQ(CursorRow(), 20);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(Keyboard.Count, 1) << "the key is left waiting";
    EXPECT_EQ(stream.substr(stream.size() - 7), "\x1B[20;1H");
}

TEST_F(HoldingScreenTest, TheCallerKeepsTheLettersAndTheLocalScreenLosesThem) {
    StartDoorRun();
    std::string duringForward;
    // A cycle takes 16 steps of 200 ms; the second cycle's forward pass writes "!" at 4600 ms.
    SetAlarm(4700, [&] { duringForward = RowText(11, 49, 58); });
    SetAlarm(5000, [] { PushKey('\r', EnterScan); });
    HoldingScreen();
    EXPECT_EQ(duringForward, "  HACKER! ");
    EXPECT_EQ(RowText(11, 49, 58), "          ") << "the backward pass blanks the letters locally";
    VtermScreen caller;
    caller.Feed(CallerStream());
    EXPECT_EQ(caller.RowText(11).substr(16, 46), "| W8ing for SysOp to hit a key (  HACKER! )  |");
    EXPECT_EQ(caller.CursorRow(), 20);
    EXPECT_EQ(caller.CursorColumn(), 1);
}

// The holding screen reads nothing from the caller: a caller's key is left in the input buffer and a hang-up goes
// unnoticed; only the local key ends it.
TEST_F(HoldingScreenTest, TheCallerCanNeitherEndNorDisturbTheScreen) {
    StartDoorRun();
    SetAlarm(500, [this] { Line->Push("\r"); });
    SetAlarm(1000, [this] { Line->SetCarrier(false); });
    SetAlarm(5000, [] { PushKey('\r', EnterScan); });
    EXPECT_EQ(RunToHalt([] { HoldingScreen(); }), -1) << "the screen returns to the program; nothing ends it";
    EXPECT_GE(Clock.TestMs, 2u * 16u * 200u) << "two whole cycles ran";
    EXPECT_TRUE(CharReady(Screen.DoorPort)) << "the caller's key is still waiting";
}

// Headless, with no console attached, a caller whose line has closed for good leaves nobody who could press the
// key: the screen ends within a step of the close, as after the key, with the cursor below the logo. A carrier
// that only drops (a pty or a modem line, which wait for the next caller) changes nothing.
TEST_F(HoldingScreenTest, HeadlessTheScreenEndsWhenTheCallersLineHasClosedForGood) {
    struct {
        const char* Name;
        bool Closes;
    } cases[] = {{"host end closed", true}, {"carrier dropped only", false}};
    for (const auto& c : cases) {
        SetUp();
        NodeConfig.ComPortNumber = 1;
        StartDoorRun();
        SetAlarm(1000, [this, &c] { c.Closes ? Line->CloseHost() : Line->SetCarrier(false); });
        SetAlarm(8000, [] { PushKey('\r', EnterScan); });
        ListenForNodeEvents();
        HoldingScreen();
        // A caller gone for good is a hang-up, and no key of the sysop's answered the wait.
        std::vector<NodeEventKind> heard{NodeEventKind::CallerWaiting};
        heard.push_back(c.Closes ? NodeEventKind::CallerHungUp : NodeEventKind::SysopAnswered);
        EXPECT_EQ(HeardEvents(), heard) << c.Name;
        if (c.Closes)
            EXPECT_LE(Clock.TestMs, 1000u + 200u) << c.Name << ": ends within a step";
        else
            EXPECT_GE(Clock.TestMs, 3u * 16u * 200u) << c.Name << ": runs to the key's cycle";
        EXPECT_EQ(CursorRow(), 20) << c.Name;
        EXPECT_EQ(CursorColumn(), 1) << c.Name;
        TearDown();
        Alarms.Alarms.clear();
    }
}

TEST_F(HoldingScreenTest, LocalModeDrawsOnTheLocalScreenOnly) {
    StartDoorRun();
    DropFile.LocalMode = 1;
    PushKey('\r', EnterScan);
    HoldingScreen();
    EXPECT_EQ(RowText(11, 19, 46), "W8ing for SysOp to hit a key");
    EXPECT_EQ(CallerStream(), "");
}

// With the status bar on, the local window starts on screen row 3: the logo stands two rows lower locally, and
// the animation runs on screen row 13, while the caller's rows are unchanged.
TEST_F(HoldingScreenTest, StatusBarMovesTheLocalLogoTwoRowsDown) {
    StartDoorRun(true);
    ClearScreens();
    DrawLogo();
    EXPECT_EQ(RowText(13, 17, 62), "| W8ing for SysOp to hit a key (          )  |");
    EXPECT_EQ(RowText(6, 17, 62), "|     Warden Holding Terminal v1.0 Beta      |");
    EXPECT_EQ(RowText(18, 17, 49), "Release 1.0 Beta, Warden door kit");
    EXPECT_EQ(Screen.MirrorRow, 19);
    std::string row;
    SetAlarm(1500, [&] { row = RowText(13, 49, 58); });
    PushKey('\r', EnterScan);
    RunAnimation();
    EXPECT_EQ(row, "  HACKER! ");
    VtermScreen caller;
    caller.Feed(CallerStream());
    EXPECT_EQ(caller.RowText(11).substr(16, 46), "| W8ing for SysOp to hit a key (  HACKER! )  |");
}

} // namespace
