// A door run for the input-poll and chat tests: node 1 of a scratch BBS started by the real start-up steps, the
// sysop's keys typed into the BIOS keyboard buffer as the door takes them, and the drop file read back after the
// run. In local mode everything that would go to the caller is recorded through the capture file.
#pragma once

#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "door/Startup.h"
#include "platform/core/Clock.h"
#include "platform/core/Idle.h"
#include "platform/devices/Console.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/SerialHardware.h"
#include "platform/devices/Uart.h"
#include "platform/devices/Video.h"
#include "platform/dos/Dos.h"
#include "platform/lines/LineScripted.h"
#include "screen/ColourWriter.h"
#include "screen/DirectVideo.h"
#include "screen/ScreenState.h"
#include "serial/PortLayer.h"
#include "serial/SerialState.h"
#include "tests/door/NodeFilesFixture.h"
#include "tests/support/DoorBench.h"
#include "tests/support/VirtualPc.h"

#include <cstring>
#include <deque>
#include <optional>
#include <string>

// Scan codes of the keys the tests press.
namespace ScanCode {
constexpr uint8_t AltQ = 16, AltA = 30, AltS = 31, AltF = 33, AltH = 35, AltX = 45, AltC = 46;
constexpr uint8_t F1 = 59, F2 = 60, F10 = 68;
constexpr uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80, PgDn = 81;
constexpr uint8_t ShiftF1 = 84, ShiftF10 = 93, CtrlF1 = 94, CtrlF10 = 103;
constexpr uint8_t Esc = 1, Enter = 28, Space = 57, Tab = 15, Backspace = 14;
} // namespace ScanCode

// What the sysop and the caller do, one step at a time, in the order the door sees them.
struct Script {
    using Kind = InputStep::Kind;
    std::deque<InputStep> Steps;
    ScriptedLine* Line = nullptr;

    bool Taken() const { return InputTaken(Line); }

    static void Service(void* device, short) {
        auto& script = *static_cast<Script*>(device);
        if (script.Steps.empty() || !script.Taken()) return;
        if (FeedStep(script.Steps.front(), script.Line)) script.Steps.pop_front();
    }
};

class DoorRunTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        Bbs.emplace();
        // The typed keys are served at every platform call, so each is there as soon as the door looks.
        Idle.PumpEveryCall = true;
        HostSource source;
        source.Device = &Typing;
        source.Service = Script::Service;
        AddHostSource(source);
    }

    void TearDown() override {
        RemoveHostSource(&Typing);
        if (Door.CaptureFile.Open) CloseText(Door.CaptureFile);
        Bbs.reset();
    }

    // Node 1 with the given records, started as the program starts it.
    void Start(const Bytes& config, const Bytes& drop) {
        Bbs->MakeNode(config, drop);
        StartKit();
    }

    // A local-mode run whose text for the caller is recorded in the capture file from the start.
    void StartLocal(std::initializer_list<std::string> dropFields = {},
                    std::initializer_list<std::string> config = {}) {
        Bytes configRecord = StandardConfig();
        for (const std::string& pair : config)
            SetPair(NodeRecordKind::Config, configRecord, pair);
        Bytes dropRecord = StandardDrop();
        SetPair(NodeRecordKind::Drop, dropRecord, "CaptureOn=1");
        for (const std::string& pair : dropFields)
            SetPair(NodeRecordKind::Drop, dropRecord, pair);
        Start(configRecord, dropRecord);
    }

    // A run on COM1 with a caller on a scripted line; the UART has no FIFO, so each byte is at once in the
    // driver's buffer.
    void StartRemote(std::initializer_list<std::string> dropFields = {}) {
        Line = &AttachScriptedLine(1, UartType::Uart16450);
        Typing.Line = Line;
        Bytes dropRecord = StandardDrop();
        SetPair(NodeRecordKind::Drop, dropRecord, "LocalMode=0");
        SetPair(NodeRecordKind::Drop, dropRecord, "BaudRate=38400");
        SetPair(NodeRecordKind::Drop, dropRecord, "CaptureOn=1");
        for (const std::string& pair : dropFields)
            SetPair(NodeRecordKind::Drop, dropRecord, pair);
        Start(StandardConfig(), dropRecord);
        ASSERT_NE(Screen.DoorPort, nullptr) << "the port must open on the scripted line";
    }

    static void SetPair(NodeRecordKind kind, Bytes& record, const std::string& pair) {
        ASSERT_EQ(::SetPair(kind, record, pair), "") << pair;
    }

    void Type(uint8_t character, uint8_t scan = 0) {
        Typing.Steps.push_back({Script::Kind::LocalKey, KeyWord(character, scan), {}, 0});
    }
    void PauseTicks(uint32_t ticks) { Typing.Steps.push_back({Script::Kind::Pause, 0, {}, ticks}); }
    void CallerTypes(std::string_view bytes) {
        Typing.Steps.push_back({Script::Kind::CallerBytes, 0, std::string(bytes), 0});
    }
    // Each byte on its own, as a caller types them.
    void CallerTypesEach(std::string_view bytes) {
        for (char c : bytes)
            CallerTypes(std::string(1, c));
    }
    void CallerHangsUp() { Typing.Steps.push_back({Script::Kind::HangUp, 0, {}, 0}); }
    void TypeText(std::string_view text) {
        for (char c : text)
            Type(static_cast<uint8_t>(c));
    }
    void TypeExtended(uint8_t scan) { Type(0, scan); }

    // GetKey until the typed keys are all taken, and then once more; returns the last non-zero key.
    uint8_t PollUntilTyped() {
        uint8_t last = 0;
        for (int i = 0; i < 100000 && (!Typing.Steps.empty() || !Typing.Taken()); ++i)
            if (uint8_t key = GetKey()) last = key;
        return last;
    }

    // What the capture file holds so far: every text given to SendRemote since capture was turned on.
    std::string Captured() const { return TextOf(Bbs->Read("BBS/TWCAP1.CAP")); }

    // The drop file as the door left it on disk.
    DropFileRecord WrittenDrop() const {
        Bytes bytes = Bbs->Read("BBS/NODE1/TWDOOR.1");
        DropFileRecord record{};
        EXPECT_EQ(bytes.size(), sizeof record);
        std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
        return record;
    }

    static std::string TextOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

    // The hardware cursor as a 1-based screen cell.
    static int CursorScreenRow() { return Video.CursorRow + 1; }
    static int CursorScreenColumn() { return Video.CursorColumn + 1; }

    std::optional<BbsFolder> Bbs;
    ScriptedLine* Line = nullptr;
    Script Typing;
};

// Ticks after which ElapsedSeconds, at 18.2 ticks a second, first gives the seconds wanted.
inline uint32_t TicksFor(int seconds) {
    return static_cast<uint32_t>(seconds * 182 / 10 + 1);
}

inline bool CursorFlagsClear() {
    return !Door.KeyUp && !Door.KeyDown && !Door.KeyLeft && !Door.KeyRight && !Door.KeyEnd && !Door.KeyHome;
}
