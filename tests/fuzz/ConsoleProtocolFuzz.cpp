// The console protocol's parser and decoders on any bytes, as both ends read them: frames are found or refused
// within their bounds, a decoded frame encodes again to bytes that decode to the same, and a picture only ever
// changes by a frame that was accepted whole.
#include "platform/frontends/ConsoleProtocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A failed check ends the input as a crash, with the line of the check that failed.
#define Check(ok) CheckAt((ok), __LINE__)
void CheckAt(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

void Decode(const ConsoleFrame& frame, ConsoleScreen& screen) {
    const uint8_t* p = frame.Payload;
    size_t n = frame.PayloadSize;
    bool known = false;
    Check(n <= PayloadBound(static_cast<uint8_t>(frame.Type), known) && known);
    switch (frame.Type) {
    case ConsoleMessage::Hello: {
        ConsoleHello hello;
        if (!DecodeHello(p, n, hello)) return;
        Check(hello.Label.size() <= ConsoleLabelMax);
        for (char c : hello.Label)
            Check(c >= 0x20 && c <= 0x7E);
        break;
    }
    case ConsoleMessage::Status: {
        ConsoleStatus status;
        if (!DecodeStatus(p, n, status)) return;
        std::string again;
        EncodeStatus(again, status);
        ConsoleFrame f{};
        Check(ParseFrame(reinterpret_cast<const uint8_t*>(again.data()), again.size(), f) == FrameResult::Complete);
        ConsoleStatus twice;
        Check(DecodeStatus(f.Payload, f.PayloadSize, twice));
        Check(twice.Caller == status.Caller && twice.HolderLabel == status.HolderLabel &&
              twice.TimeLeft == status.TimeLeft && twice.ActivitySince == status.ActivitySince);
        break;
    }
    case ConsoleMessage::Screen:
    case ConsoleMessage::Cells: {
        ConsoleScreen before = screen;
        bool ok = frame.Type == ConsoleMessage::Screen ? ApplyScreen(p, n, screen) : ApplyCells(p, n, screen);
        if (!ok) Check(std::memcmp(&before, &screen, sizeof screen) == 0);
        Check(screen.CursorRow < ConsoleRows && screen.CursorColumn < ConsoleColumns);
        break;
    }
    case ConsoleMessage::Key: {
        uint16_t key;
        Check(DecodeKey(p, n, key) == (n == 2));
        break;
    }
    case ConsoleMessage::Notice: {
        std::string text;
        Check(DecodeNotice(p, n, text) && text.size() == n);
        break;
    }
    case ConsoleMessage::Role: {
        ConsoleRole role;
        DecodeRole(p, n, role);
        break;
    }
    case ConsoleMessage::End: {
        uint8_t code;
        // The parser bounds a payload from above; the decoder refuses one that is too short.
        Check(DecodeEnd(p, n, code) == (n == 1));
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
        Check(frame.Size >= ConsoleFrameHeader && frame.Size <= size - at);
        Decode(frame, screen);
        at += frame.Size;
    }
    return 0;
}
