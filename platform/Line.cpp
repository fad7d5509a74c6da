#include "platform/Line.h"

#include "platform/LineTelnet.h"
#include "platform/Uart.h"

using namespace UartRegs;

Line::~Line() = default;
int Line::Prepare(short& events) {
    events = 0;
    return -1;
}
void Line::Service(short) {}
int64_t Line::DeadlineNs() {
    return -1;
}
void Line::RoomFreed() {}
void Line::ModemControl(bool, bool) {}
void Line::LineFormat(uint16_t, uint8_t) {}
void Line::Break(bool) {}
void Line::Attached() {}

StreamLine::StreamLine() = default;
StreamLine::~StreamLine() = default;

void StreamLine::EnableTelnet() {
    Telnet = std::make_unique<TelnetFilter>(Out);
    // A line that is already connected (a dial-out, an inherited socket) negotiates at once.
    if (CarrierOn) {
        Telnet->Start();
        OutputQueued();
    }
}

bool StreamLine::TelnetBinaryOut() const {
    return Telnet && Telnet->BinaryOut;
}

bool StreamLine::TelnetBinaryIn() const {
    return Telnet && Telnet->BinaryIn;
}

void StreamLine::Attached() {
    UpdateModemInputs();
}

uint8_t StreamLine::ModemInputs() const {
    return static_cast<uint8_t>(Msr::Cts | Msr::Dsr | (CarrierOn ? Msr::Dcd : 0));
}

void StreamLine::UpdateModemInputs() {
    if (Owner) UartSetModemInputs(*Owner, ModemInputs());
}

void StreamLine::Encode(uint8_t byte) {
    std::string one;
    const char* bytes = reinterpret_cast<const char*>(&byte);
    size_t count = 1;
    if (Utf8) {
        Cp437ToUtf8(byte, one);
        bytes = one.data();
        count = one.size();
    }
    for (size_t i = 0; i < count; ++i) {
        if (Telnet)
            Telnet->Send(static_cast<uint8_t>(bytes[i]));
        else
            Out.push_back(bytes[i]);
    }
}

bool StreamLine::Send(uint8_t byte) {
    // With no caller on the line the character goes nowhere, as on a wire with no carrier.
    if (!CarrierOn) return true;
    if (Out.size() >= OutLimit) FlushOut();
    if (Out.size() >= OutLimit) return false;
    Encode(byte);
    return true;
}

bool StreamLine::FlushOut() {
    size_t taken = 0;
    while (taken < Out.size()) {
        size_t n = HostWrite(Out.data() + taken, Out.size() - taken);
        if (n == 0) break;
        taken += n;
    }
    Out.erase(0, taken);
    return taken > 0;
}

void StreamLine::FromHost(const uint8_t* data, size_t size) {
    std::string decoded;
    const uint8_t* bytes = data;
    if (Telnet) {
        Telnet->Receive(data, size, decoded);
        if (!Out.empty()) OutputQueued();
        bytes = reinterpret_cast<const uint8_t*>(decoded.data());
        size = decoded.size();
    }
    if (PendingAt == Pending.size()) {
        Pending.clear();
        PendingAt = 0;
    }
    for (size_t i = 0; i < size; ++i) {
        if (Utf8)
            Utf8ToCp437(Decoder, bytes[i], Pending);
        else
            Pending.push_back(static_cast<char>(bytes[i]));
    }
    DeliverPending();
}

void StreamLine::DeliverPending() {
    if (!Owner) return;
    while (PendingAt < Pending.size() && UartReceiveRoom(*Owner) > 0)
        UartReceive(*Owner, static_cast<uint8_t>(Pending[PendingAt++]));
    if (PendingAt == Pending.size()) {
        Pending.clear();
        PendingAt = 0;
    }
}

size_t StreamLine::ReceiveRoom() const {
    if (!Owner || PendingAt < Pending.size()) return 0;
    int room = UartReceiveRoom(*Owner);
    return room > 0 ? static_cast<size_t>(room) : 0;
}

void StreamLine::RoomFreed() {
    // Only bytes already taken from the host are handed over here; the host itself is read at the rounds of host
    // service. A real line brings its bytes a character time apart, so a handler that reads the receiver empty
    // finds it empty and returns. A host that holds a flood would refill the receiver at every read: the handler
    // would never end, and the driver's buffer behind it would overflow.
    DeliverPending();
}

void StreamLine::ModemControl(bool dtr, bool rts) {
    bool dropped = DtrOn && !dtr;
    DtrOn = dtr;
    RtsOn = rts;
    if (dropped && HangUpOnDtrDrop && CarrierOn) HangUp();
}

void StreamLine::SetCarrier(bool on) {
    if (on && !CarrierOn && Telnet) {
        // A new call starts its telnet session afresh.
        Out.clear();
        CarrierOn = true;
        EnableTelnet();
    }
    // What waited for a caller who has gone has nowhere to go; what the caller sent before going is still
    // delivered.
    if (!on) Out.clear();
    CarrierOn = on;
    UpdateModemInputs();
}
