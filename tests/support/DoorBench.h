// What the sysop and the caller do to a door on the virtual PC, one step at a time: a key into the BIOS keyboard
// buffer, bytes from the caller on a scripted line, test time passing, the caller hanging up. A step goes in only
// once the door has taken what the one before put in, so the order of the steps is the order in which the door
// sees them. Used by the door tests' script and by the fuzzers' feed, hence free of test assertions.
#pragma once

#include "platform/core/Clock.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/Uart.h"
#include "platform/lines/LineScripted.h"
#include "screen/ScreenState.h"
#include "serial/PortLayer.h"

#include <cstdint>
#include <string>

struct InputStep {
    enum class Kind : uint8_t { LocalKey, CallerBytes, Pause, HangUp };
    Kind What;
    uint16_t Key;      // LocalKey: scan code << 8 | character
    std::string Bytes; // CallerBytes
    uint32_t Ticks;    // Pause
};

// Whether the door has taken all that went in: the BIOS buffer empty and, with a caller on the line, the caller's
// bytes read out of the line, the UART and the port's buffer.
inline bool InputTaken(const ScriptedLine* line) {
    if (Keyboard.Count != 0 || Keyboard.ScanOwed) return false;
    if (!line) return true;
    const Uart* uart = ComUart(1);
    return line->PendingInput() == 0 && (!uart || uart->RxCount == 0) &&
           (!Screen.DoorPort || Screen.DoorPort->InCount == 0);
}

// Puts the step in; returns whether it is done with. A key waits while the BIOS buffer is full; a pause lets test
// time pass a tick at a time, as it passes between keys. Without a line the caller's steps change nothing.
inline bool FeedStep(InputStep& step, ScriptedLine* line) {
    switch (step.What) {
    case InputStep::Kind::LocalKey:
        return PushKey(static_cast<uint8_t>(step.Key & 0xFF), static_cast<uint8_t>(step.Key >> 8));
    case InputStep::Kind::CallerBytes:
        if (line) line->Push(step.Bytes);
        return true;
    case InputStep::Kind::Pause:
        AdvanceTestTicks(1);
        if (step.Ticks <= 1) return true;
        --step.Ticks;
        return false;
    case InputStep::Kind::HangUp:
        if (line) line->SetCarrier(false);
        return true;
    }
    return true;
}
