// The fuzz targets' bench: a scratch BBS made once per process, node records built field by field, a door started
// by the real start-up steps, and the sysop's keys and the caller's bytes fed in as the door takes them. Every
// input starts from the program's start (ResetEverything); the end of the program is caught, never the process's.
#pragma once

#include "door/DoorState.h"
#include "door/NodeFields.h"
#include "door/NodeFiles.h"
#include "door/Startup.h"
#include "platform/core/Clock.h"
#include "platform/core/Idle.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/SerialHardware.h"
#include "platform/devices/Uart.h"
#include "platform/dos/Dos.h"
#include "platform/lines/LineScripted.h"
#include "screen/ScreenState.h"
#include "serial/PortLayer.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/DoorBench.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/VirtualPc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The scratch folder behind drive C, with C:\BBS\NODE1 in it; removed when the fuzzer ends normally.
struct ScratchBbs {
    ScratchBbs() : Root(MakeScratchDir("fuzz")) { std::filesystem::create_directories(Root + "/BBS/NODE1"); }
    ~ScratchBbs() {
        std::error_code ec;
        std::filesystem::remove_all(Root, ec);
    }
    const std::string Root;
};

inline const std::string& BbsRoot() {
    static const ScratchBbs bbs;
    return bbs.Root;
}

inline void WriteHostFile(const std::string& relative, const Bytes& bytes) {
    WriteBytes(BbsRoot() + "/" + relative, bytes);
}

// Node 1 as the door tests know it: drop file in C:\BBS\NODE1, captures in C:\BBS, COM1, a local caller.
inline Bytes StandardConfig() {
    Bytes record(RecordSize(NodeRecordKind::Config), 0);
    for (auto [name, value] : {std::pair{"DropFilePath", "C:\\BBS\\NODE1"},
                               {"CapturePath", "C:\\BBS"},
                               {"ComPortNumber", "1"},
                               {"StatusFore", "15"},
                               {"StatusBack", "1"},
                               {"StatusAltFore", "14"}})
        SetValue(NodeRecordKind::Config, record, name, value);
    return record;
}

inline Bytes StandardDrop() {
    Bytes record(RecordSize(NodeRecordKind::Drop), 0);
    for (auto [name, value] : {std::pair{"UserName", "Ada Caller"},
                               {"SecondsLeft", "3600"},
                               {"Emulation", "ANS"},
                               {"LocalMode", "1"},
                               {"StatusBarOn", "0"},
                               {"BaudRate", "38400"}})
        SetValue(NodeRecordKind::Drop, record, name, value);
    return record;
}

// Writes node 1's files and sets the command line, SYSTEM and drive C as a BBS would; the machine must have been
// reset first.
inline void MakeNode(const Bytes& config, const Bytes& drop) {
    SetDrive('C', BbsRoot());
    WriteHostFile("BBS/CONFIG.1", config);
    WriteHostFile("BBS/NODE1/TWDOOR.1", drop);
    SetEnvironment("SYSTEM", "C:\\BBS");
    SetCommandLine({"1"});
}

// What the sysop and the caller do, fed in one step at a time once the door has taken the step before, as the
// door tests' script does. When the steps run out, the sysop keeps pressing ESC and Enter: those end a chat and a
// pause prompt, so that every loop of the door that waits for a key comes back to the caller of GetKey.
class Feed {
  public:
    using Kind = InputStep::Kind;

    void LocalKey(uint8_t character, uint8_t scan) {
        Steps.push_back({Kind::LocalKey, KeyWord(character, scan), {}, 0});
    }
    void CallerBytes(std::string bytes) { Steps.push_back({Kind::CallerBytes, 0, std::move(bytes), 0}); }
    void Pause(uint32_t ticks) { Steps.push_back({Kind::Pause, 0, {}, ticks}); }
    void HangUp() { Steps.push_back({Kind::HangUp, 0, {}, 0}); }

    // Every step has gone in; what the last one gave may still wait for the door.
    bool Done() const { return Steps.empty(); }

    // Served at every platform call, so a key is there as soon as the door looks for one.
    void Attach(ScriptedLine* line) {
        Line = line;
        Idle.PumpEveryCall = true;
        HostSource source;
        source.Device = this;
        source.Service = Service;
        AddHostSource(source);
    }
    void Detach() { RemoveHostSource(this); }

  private:
    static void Service(void* device, short) {
        auto& feed = *static_cast<Feed*>(device);
        if (!InputTaken(feed.Line)) return;
        if (feed.Steps.empty()) {
            constexpr uint16_t Closers[] = {KeyWord(27, 1), KeyWord(13, 28)};
            PushKey(static_cast<uint8_t>(Closers[feed.Closer & 1] & 0xFF),
                    static_cast<uint8_t>(Closers[feed.Closer & 1] >> 8));
            ++feed.Closer;
            return;
        }
        if (FeedStep(feed.Steps.front(), feed.Line)) feed.Steps.pop_front();
    }

    std::deque<InputStep> Steps;
    ScriptedLine* Line = nullptr;
    unsigned Closer = 0;
};

// Scan codes that the door acts on, so that a fuzz byte picks a sysop key more often than a dead one.
constexpr uint8_t SysopScans[] = {
    59,                      // F1: chat
    72, 80, 75, 77, 71,  79, // cursor keys
    73, 81,                  // PgUp, PgDn: time
    30, 31, 46, 33, 16,      // Alt-A, Alt-S, Alt-C, Alt-F, Alt-Q
    68,                      // F10: status bar
    84, 85, 93, 94, 103,     // canned texts
    35, 45,                  // Alt-H, Alt-X: end the door
};

// The end of an input: what the door left open is closed, as the end of the program would.
inline void EndInput(Feed& feed) {
    feed.Detach();
    if (Door.CaptureFile.Open) CloseText(Door.CaptureFile);
    DosReset();
}

} // namespace fuzz
