// The node's console socket as the door serves it, with consoles that send anything: up to three connections
// send bytes cut anywhere (hellos or not, keys, take and release, frames of the door's own types, garbage), close
// and come back, while the screen changes. The door must take only a holder's keys, keep at most one holder,
// never give the keyboard to a connection that said it watches or takes events, send an events connection no
// screen, and send nothing but whole, valid frames.
#include "platform/core/Idle.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/Video.h"
#include "platform/frontends/ConsoleSocket.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/ConsoleBench.h"
#include "tests/support/Pty.h"
#include "tests/support/VirtualPc.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

constexpr int Consoles = 3;
constexpr int StepLimit = 64;

// The consoles' folder of this fuzzer, set as the door's DOOR_CONSOLE_DIR; removed when the fuzzer ends normally.
struct ScratchFolder {
    ScratchFolder() : Root(MakeScratchDir("fuzz-console")), Folder(Root + "/con") {
        setenv("DOOR_CONSOLE_DIR", Folder.c_str(), 1);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Root, ec);
    }
    const std::string Root, Folder;
};

const std::string& Folder() {
    static const ScratchFolder scratch;
    return scratch.Folder;
}

// A few whole frames a console would send, for the fuzzer to start from; a hello's mode in mode, else -1.
std::string SomeFrame(FuzzedDataProvider& in, int& mode) {
    std::string frame;
    mode = -1;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        mode = in.ConsumeIntegralInRange<int>(0, 3);
        EncodeHello(frame, static_cast<ConsoleMode>(mode), in.ConsumeIntegral<uint8_t>() & HelloFlag::Known,
                    in.ConsumeRandomLengthString(80));
        break;
    case 1: EncodeKey(frame, in.ConsumeIntegral<uint16_t>()); break;
    case 2: EncodeEmpty(frame, ConsoleMessage::CtrlBreak); break;
    case 3: EncodeEmpty(frame, ConsoleMessage::Take); break;
    case 4: EncodeEmpty(frame, ConsoleMessage::Release); break;
    default: frame = in.ConsumeRandomLengthString(64); break;
    }
    return frame;
}

// Everything the door sent must be whole frames of the door's types that decode.
void CheckDoorFrames(RawConsole& c) {
    c.Take();
    ConsoleFrame frame{};
    FrameResult r = ParseFrame(reinterpret_cast<const uint8_t*>(c.Link.In.data()), c.Link.In.size(), frame);
    FUZZ_CHECK(r != FrameResult::Invalid);
    for (ConsoleMessage type : c.Types)
        FUZZ_CHECK(static_cast<uint8_t>(type) >= static_cast<uint8_t>(ConsoleMessage::Role));
    c.Types.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = Folder();
    ResetEverything();
    if (!ConsoleSocketOpen(1)) std::abort();
    FuzzedDataProvider in(data, size);
    RawConsole consoles[Consoles];
    bool open[Consoles] = {};
    bool sent[Consoles] = {};
    int mode[Consoles] = {}; // the mode of the hello a connection opened with, or -1
    for (int step = 0; step < StepLimit && in.remaining_bytes() > 0; ++step) {
        int which = in.ConsumeIntegralInRange<int>(0, Consoles - 1);
        RawConsole& c = consoles[which];
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            if (!open[which]) {
                open[which] = ConnectNode(c.Link, folder + "/node1.sock");
                sent[which] = false;
                mode[which] = -1;
            }
            break;
        case 1:
            if (open[which]) {
                CloseLink(c.Link);
                c = RawConsole{};
                open[which] = false;
            }
            break;
        case 2:
            if (open[which]) {
                int hello = -1;
                SendAll(c.Link, SomeFrame(in, hello));
                if (!sent[which]) mode[which] = hello;
                sent[which] = true;
            }
            break;
        case 3:
            VideoStoreCell(ColourSegment,
                           CellOffset(in.ConsumeIntegralInRange<int>(0, 24), in.ConsumeIntegralInRange<int>(0, 79)),
                           in.ConsumeIntegral<uint16_t>());
            break;
        default: break;
        }
        ServiceHost(0);
        ServiceHost(0);
        int holders = 0;
        for (int i = 0; i < Consoles; ++i)
            if (open[i]) {
                CheckDoorFrames(consoles[i]);
                if (consoles[i].Role == ConsoleRole::Holder && !consoles[i].Link.Closed) ++holders;
                bool looksOn =
                    mode[i] == static_cast<int>(ConsoleMode::Watch) || mode[i] == static_cast<int>(ConsoleMode::Events);
                FUZZ_CHECK(!looksOn || consoles[i].Role != ConsoleRole::Holder);
                if (mode[i] == static_cast<int>(ConsoleMode::Events)) FUZZ_CHECK(!consoles[i].HaveScreen);
            }
        FUZZ_CHECK(ConsoleClientCount() <= Consoles);
        FUZZ_CHECK(Keyboard.Count <= KeyboardState::Capacity);
        // Two rounds of host service deliver every Role frame a take-over queued, to the old holder and the new.
        FUZZ_CHECK(holders <= 1);
    }
    for (int i = 0; i < Consoles; ++i)
        if (open[i]) CloseLink(consoles[i].Link);
    ConsoleSocketClose();
    return 0;
}
