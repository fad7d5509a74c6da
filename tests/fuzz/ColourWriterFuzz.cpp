// The colour-code writer with any text a door or a sysop's canned text may hold: "@X" codes cut short or with
// bad digits, "@CLS@" anywhere, ^A pause prompts answered by any keys, to a caller in ANSI or ASCII or in local
// mode. The screen mirror stays on the screen.
#include "screen/ColourWriter.h"
#include "tests/fuzz/FuzzDoor.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetEverything();
    FuzzedDataProvider in(data, size);
    bool remote = in.ConsumeBool();
    Bytes drop = StandardDrop();
    SetValue(NodeRecordKind::Drop, drop, "LocalMode", remote ? "0" : "1");
    SetValue(NodeRecordKind::Drop, drop, "Emulation", in.ConsumeBool() ? "ANS" : "ASC");
    SetValue(NodeRecordKind::Drop, drop, "StatusBarOn", in.ConsumeBool() ? "1" : "0");
    MakeNode(StandardConfig(), drop);
    ScriptedLine* line = remote ? &AttachScriptedLine(1, UartType::Uart16550A) : nullptr;

    // The keys that answer the pause prompts, any at all; when they run out, Enter and ESC end every prompt.
    Feed feed;
    for (uint8_t key : in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 8)))
        feed.LocalKey(key, 0);
    feed.Attach(line);

    int code = RunToHalt([&] {
        StartKit();
        while (in.remaining_bytes() > 0) {
            std::string text = in.ConsumeRandomLengthString(300);
            if (in.ConsumeBool())
                WriteColourLine(text);
            else
                WriteColour(text);
            if (line) line->TakeSent();
            Check(Screen.MirrorColumn >= 1 && Screen.MirrorColumn <= 80, "the mirror left the screen's columns");
            Check(Screen.MirrorRow >= 1 && Screen.MirrorRow <= Screen.ScreenBottom,
                  "the mirror left the screen's rows");
        }
    });
    // Only the keys of the door's end, which the answers to a prompt may hold, end the program.
    Check(code == -1 || code == 0, "the writer ended the program with an error");
    EndInput(feed);
    return 0;
}
