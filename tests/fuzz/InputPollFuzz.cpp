// The input poll and sysop chat with an arbitrary caller on the line and arbitrary keys at the local keyboard: the
// caller's bytes (cursor sequences cut anywhere, control bytes, the byte after a lone ESC), the sysop's function
// keys in any order, chats started inside pause prompts of canned texts, hang-ups and time running out.
#include "tests/fuzz/FuzzDoor.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

using namespace fuzz;

// A bound on the polls of one input; an input whose steps are all taken long before is a hang.
constexpr int PollLimit = 200000;
// Polls after the last step, so the door acts on what the last step gave it.
constexpr int TrailingPolls = 40;

enum class Op : uint8_t { CallerBytes, LocalChar, SysopKey, AnyExtendedKey, Chat, Pause, HangUp, Count };

void Run(FuzzedDataProvider& in) {
    Bytes config = StandardConfig();
    Bytes drop = StandardDrop();
    SetValue(NodeRecordKind::Drop, drop, "LocalMode", "0");
    SetValue(NodeRecordKind::Drop, drop, "Emulation", in.ConsumeBool() ? "ANS" : "ASC");
    SetValue(NodeRecordKind::Drop, drop, "StatusBarOn", in.ConsumeBool() ? "1" : "0");
    SetValue(NodeRecordKind::Drop, drop, "CaptureOn", in.ConsumeBool() ? "1" : "0");
    // Little time left, so that the time limit and the two-minute warning come within an input's run.
    SetValue(NodeRecordKind::Drop, drop, "SecondsLeft", std::to_string(in.ConsumeIntegralInRange(-5, 400)));
    SetValue(NodeRecordKind::Config, config, "MacroText1", "@X1FHello @X07there\x01");
    SetValue(NodeRecordKind::Config, config, "MacroText2", "@CLS@@X4E\x01@X07done");
    SetValue(NodeRecordKind::Config, config, "MacroText11", in.ConsumeRandomLengthString(65));
    MakeNode(config, drop);

    ScriptedLine& line = AttachScriptedLine(1, in.ConsumeBool() ? UartType::Uart16550A : UartType::Uart16450);
    Feed feed;
    feed.Attach(&line);
    while (in.remaining_bytes() > 0) {
        switch (static_cast<Op>(in.ConsumeIntegralInRange<uint8_t>(0, static_cast<uint8_t>(Op::Count) - 1))) {
        case Op::CallerBytes: feed.CallerBytes(in.ConsumeRandomLengthString(24)); break;
        case Op::LocalChar: feed.LocalKey(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>()); break;
        case Op::SysopKey: feed.LocalKey(0, in.PickValueInArray(SysopScans)); break;
        case Op::AnyExtendedKey: feed.LocalKey(0, in.ConsumeIntegral<uint8_t>()); break;
        case Op::Chat: feed.LocalKey(0, 59); break;
        case Op::Pause: feed.Pause(in.ConsumeIntegralInRange<uint32_t>(1, 40)); break;
        case Op::HangUp: feed.HangUp(); break;
        case Op::Count: break;
        }
    }

    RunToHalt([&] {
        StartKit();
        int polls = 0;
        while (!feed.Done()) {
            GetKey();
            if (++polls > PollLimit) {
                std::fprintf(stderr, "the input poll stopped taking the steps\n");
                std::abort();
            }
        }
        for (int i = 0; i < TrailingPolls; ++i)
            GetKey();
        EndDoor();
    });
    EndInput(feed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetEverything();
    FuzzedDataProvider in(data, size);
    Run(in);
    return 0;
}
