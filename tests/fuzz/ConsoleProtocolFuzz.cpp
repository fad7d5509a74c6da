// The console protocol's parser and decoders on any bytes, as both ends read them: frames are found or refused
// within their bounds, a decoded frame encodes again to bytes that decode to the same, and a picture only ever
// changes by a frame that was accepted whole.
#include "platform/frontends/ConsoleProtocol.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Decode(const ConsoleFrame& frame, ConsoleScreen& screen) {
    const uint8_t* p = frame.Payload;
    size_t n = frame.PayloadSize;
    bool known = false;
    FUZZ_CHECK(n <= PayloadBound(static_cast<uint8_t>(frame.Type), known) && known);
    switch (frame.Type) {
    case ConsoleMessage::Hello: {
        ConsoleHello hello;
        if (!DecodeHello(p, n, hello)) return;
        FUZZ_CHECK(hello.Label.size() <= ConsoleLabelMax);
        for (char c : hello.Label)
            FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
        break;
    }
    case ConsoleMessage::Status: {
        ConsoleStatus status;
        if (!DecodeStatus(p, n, status)) return;
        std::string again;
        EncodeStatus(again, status);
        ConsoleFrame f{};
        FUZZ_CHECK(ParseFrame(reinterpret_cast<const uint8_t*>(again.data()), again.size(), f) ==
                   FrameResult::Complete);
        ConsoleStatus twice;
        FUZZ_CHECK(DecodeStatus(f.Payload, f.PayloadSize, twice));
        FUZZ_CHECK(twice.Caller == status.Caller && twice.HolderLabel == status.HolderLabel &&
                   twice.TimeLeft == status.TimeLeft && twice.ActivitySince == status.ActivitySince &&
                   twice.Line == status.Line && twice.Doors == status.Doors);
        FUZZ_CHECK(status.Line.size() <= ConsoleLineMax);
        break;
    }
    case ConsoleMessage::Event: {
        ConsoleEvent event;
        if (!DecodeEvent(p, n, event)) return;
        FUZZ_CHECK(FindNodeEvent(static_cast<uint8_t>(event.Kind)) != nullptr);
        FUZZ_CHECK(event.Caller.size() <= ConsoleEventCallerMax && event.Line.size() <= ConsoleLineMax);
        for (char c : event.Caller + event.Line)
            FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
        std::string again;
        EncodeEvent(again, event);
        ConsoleFrame f{};
        FUZZ_CHECK(ParseFrame(reinterpret_cast<const uint8_t*>(again.data()), again.size(), f) ==
                   FrameResult::Complete);
        ConsoleEvent twice;
        FUZZ_CHECK(DecodeEvent(f.Payload, f.PayloadSize, twice));
        FUZZ_CHECK(twice.Kind == event.Kind && twice.Node == event.Node && twice.ExitCode == event.ExitCode &&
                   twice.Time == event.Time && twice.Line == event.Line);
        // A '?' shown for a byte past ASCII stays; the caller's name is printable already and comes back the same.
        FUZZ_CHECK(twice.Caller == event.Caller);
        break;
    }
    case ConsoleMessage::Screen:
    case ConsoleMessage::Cells: {
        ConsoleScreen before = screen;
        bool ok = frame.Type == ConsoleMessage::Screen ? ApplyScreen(p, n, screen) : ApplyCells(p, n, screen);
        if (!ok) FUZZ_CHECK(std::memcmp(&before, &screen, sizeof screen) == 0);
        FUZZ_CHECK(screen.CursorRow < ConsoleRows && screen.CursorColumn < ConsoleColumns);
        break;
    }
    case ConsoleMessage::Key: {
        uint16_t key;
        FUZZ_CHECK(DecodeKey(p, n, key) == (n == 2));
        break;
    }
    case ConsoleMessage::Notice: {
        std::string text;
        FUZZ_CHECK(DecodeNotice(p, n, text) && text.size() == n);
        break;
    }
    case ConsoleMessage::Role: {
        ConsoleRole role;
        // One byte, a role that exists; anything else is refused.
        FUZZ_CHECK(DecodeRole(p, n, role) == (n == 1 && p[0] <= static_cast<uint8_t>(ConsoleRole::Holder)));
        break;
    }
    case ConsoleMessage::End: {
        uint8_t code;
        // The parser bounds a payload from above; the decoder refuses one that is too short.
        FUZZ_CHECK(DecodeEnd(p, n, code) == (n == 1));
        break;
    }
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ConsoleScreen screen;
    screen = ConsoleScreen{};
    size_t at = 0;
    while (at < size) {
        ConsoleFrame frame{};
        FrameResult r = ParseFrame(data + at, size - at, frame);
        if (r != FrameResult::Complete) break;
        FUZZ_CHECK(frame.Size >= ConsoleFrameHeader && frame.Size <= size - at);
        Decode(frame, screen);
        at += frame.Size;
    }
    return 0;
}
