#include "platform/lines/Line.h"

#include "platform/core/Ascii.h"
#include "platform/core/HostTime.h"
#include "platform/core/Idle.h"
#include "platform/lines/LineTelnet.h"

using namespace UartRegs;

namespace {

using Ascii::Esc;
// The clear that the door sends, and the home that a VT-style terminal needs after it.
constexpr char ClearScreen[] = "\x1B[2J";
constexpr char CursorHome[] = "\x1B[H";
constexpr uint8_t ClearLength = sizeof ClearScreen - 1;
// Output that the host has not been asked to take for this long has gone quiet: the spacing of the rounds of host
// service while the program is busy.
constexpr int64_t QuietOutputNs = NsPerMs;

// Terminal types whose clear leaves the cursor where it was, by the start of their names, in any case.
constexpr std::string_view VtFamilies[] = {"vt", "xterm", "linux", "screen", "tmux"};

bool IsVtFamily(const std::string& type) {
    for (std::string_view family : VtFamilies) {
        if (type.size() < family.size()) continue;
        bool same = true;
        for (size_t i = 0; i < family.size(); ++i) {
            char c = type[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != family[i]) same = false;
        }
        if (same) return true;
    }
    return false;
}

} // namespace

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
size_t Line::DeviceQueued() {
    return 0;
}
size_t Line::SendRun(const uint8_t* bytes, size_t count) {
    size_t taken = 0;
    while (taken < count && TakesByte())
        Send(bytes[taken++]);
    return taken;
}

StreamLine::StreamLine() = default;
StreamLine::~StreamLine() = default;

void StreamLine::EnableVt() {
    VtOn = true;
    VtChosen = true;
    ExplicitVt = true;
}

bool StreamLine::TerminalTypeSettled() const {
    return !Telnet || VtChosen || Telnet->TerminalTypeAnswer != TelnetFilter::TypeAnswer::Asked;
}

std::string StreamLine::CallerTerminal() const {
    return Telnet ? Telnet->TerminalType : std::string();
}

void StreamLine::DecideVt() {
    if (VtChosen || !Telnet) return;
    switch (Telnet->TerminalTypeAnswer) {
    case TelnetFilter::TypeAnswer::Named:
        VtOn = IsVtFamily(Telnet->TerminalType);
        VtChosen = true;
        break;
    case TelnetFilter::TypeAnswer::Refused: VtChosen = true; break;
    case TelnetFilter::TypeAnswer::NotAsked:
    case TelnetFilter::TypeAnswer::Asked: break; // no answer yet: the stream goes as it is
    }
}

void StreamLine::EnableTelnet() {
    Telnet = std::make_unique<TelnetFilter>(Out, OutLimit);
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
    if (HasOwner()) OwnerModemInputs(ModemInputs());
}

void StreamLine::Encode(uint8_t byte) {
    Filter(byte);
    if (!VtOn) return;
    // The door's own bytes are never changed: the home goes out after the whole clear.
    if (byte == static_cast<uint8_t>(ClearScreen[ClearMatch]))
        ++ClearMatch;
    else
        ClearMatch = byte == Esc ? 1 : 0;
    if (ClearMatch == ClearLength) {
        ClearMatch = 0;
        for (const char* c = CursorHome; *c; ++c)
            Filter(static_cast<uint8_t>(*c));
    }
}

void StreamLine::Filter(uint8_t byte) {
    // A plain line, the common case of a long text: the byte goes as it is.
    if (!Utf8 && !Telnet) {
        Out.push_back(static_cast<char>(byte));
        return;
    }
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
    NoteAnswerStart();
    Encode(byte);
    return true;
}

void StreamLine::NoteAnswerStart() {
    // A byte into an empty output, after the caller sent something and a while after the host last took any
    // output, starts the answer to the caller: it goes out at once. A stream's output is never empty that long,
    // and the program's own steps (an animation) answer nobody: the rounds hand those over in large writes.
    if (Out.empty() && HeardSinceWrite && HostNs() - LastWriteNs >= QuietOutputNs) NoteOutputAfterQuiet();
}

size_t StreamLine::SendRun(const uint8_t* bytes, size_t count) {
    // With no caller on the line every byte goes nowhere, as Send sends it.
    if (!CarrierOn) return count;
    // Through these filters a byte may become several: those go byte by byte.
    if (Utf8 || VtOn) return Line::SendRun(bytes, count);
    size_t taken = 0;
    // Send takes each byte while the output is below its limit. The bytes that the telnet filter puts out as they
    // are (all of them on a plain line) add one byte each and go at once; any other goes through Send. Only a byte
    // into an empty output can start an answer to the caller.
    while (taken < count && Out.size() < OutLimit) {
        size_t plain = Telnet ? Telnet->PlainRun(bytes + taken, count - taken) : count - taken;
        if (plain == 0) {
            Send(bytes[taken++]);
            continue;
        }
        if (plain > OutLimit - Out.size()) plain = OutLimit - Out.size();
        NoteAnswerStart();
        Out.append(reinterpret_cast<const char*>(bytes + taken), plain);
        taken += plain;
    }
    return taken;
}

bool StreamLine::FlushOut() {
    size_t taken = 0;
    while (taken < Out.size()) {
        size_t n = HostWrite(Out.data() + taken, Out.size() - taken);
        if (n == 0) break;
        taken += n;
    }
    Out.erase(0, taken);
    if (taken > 0) {
        LastWriteNs = HostNs();
        HeardSinceWrite = false;
    }
    return taken > 0;
}

void StreamLine::SendHeld() {
    if (!Out.empty() && FlushOut() && HasOwner()) OwnerReady();
}

void StreamLine::FromHost(const uint8_t* data, size_t size) {
    HeardSinceWrite = true;
    std::string decoded;
    const uint8_t* bytes = data;
    if (Telnet) {
        Telnet->Receive(data, size, decoded);
        DecideVt();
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
    if (!HasOwner()) return;
    while (PendingAt < Pending.size() && OwnerRoom() > 0)
        OwnerReceive(static_cast<uint8_t>(Pending[PendingAt++]));
    if (PendingAt == Pending.size()) {
        Pending.clear();
        PendingAt = 0;
    }
}

size_t StreamLine::ReceiveRoom() const {
    if (!HasOwner() || PendingAt < Pending.size()) return 0;
    int room = OwnerRoom();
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

void StreamLine::CallerHungUp() {
    HungUp = true;
    SetCarrier(false);
}

void StreamLine::SetCarrier(bool on) {
    if (HungUp) on = false;
    if (on && !CarrierOn && Telnet) {
        // A new call starts its telnet session afresh, and its terminal type is asked again.
        Out.clear();
        if (VtChosen && !ExplicitVt) {
            VtChosen = false;
            VtOn = false;
        }
        CarrierOn = true;
        EnableTelnet();
    }
    // What waited for a caller who has gone has nowhere to go; what the caller sent before going is still
    // delivered.
    if (!on) Out.clear();
    CarrierOn = on;
    UpdateModemInputs();
}
