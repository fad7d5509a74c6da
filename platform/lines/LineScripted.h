// A scripted line for tests: the test is the caller. It pushes the caller's bytes in, reads what the UART sent,
// raises and drops the carrier and the other modem inputs, and can make the host side stall. Each change is made
// outside a platform call, as host input at idle is, so an interrupt it raises is taken before the call returns.
#pragma once

#include "platform/lines/Line.h"
#include "platform/lines/LineSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ScriptedLine : public StreamLine {
  public:
    // Bytes the caller sends. The receiver takes them as it has room, as from a real host line: none is lost.
    void Push(std::string_view bytes);
    // Bytes the caller sends faster than the receiver takes them: each goes into the receiver at once, and one
    // that finds the receiver full is an overrun.
    void PushForced(std::string_view bytes);
    // One character received with line errors (Lsr parity 0x04, framing 0x08), straight into the receiver.
    void PushWithErrors(uint8_t byte, uint8_t lsrErrors);
    // The caller holds the line at space for a character time: a NUL with the break and framing bits.
    void PushBreak();
    // Pushed bytes that the receiver has not taken yet.
    size_t PendingInput() const;

    // Everything the UART sent while a caller was on the line, after the line's filters.
    std::string Sent;
    std::string TakeSent();
    // The host side takes at most this many more bytes (then the transmitter stalls); SIZE_MAX for no limit.
    void SetHostRoom(size_t bytes);

    // The caller connects or hangs up: DCD.
    void SetCarrier(bool on);
    // The host end closes for good, as a TCP connection or an inherited descriptor ends: the carrier goes too.
    void CloseHost();
    bool GoneForGood() const override { return HostEnded && !CarrierOn; }
    // The other modem inputs; a network line keeps them on.
    void SetModemInputs(bool cts, bool dsr, bool ri);

    // What the UART drove: the last divisor and format (LCR without the divisor latch bit), breaks sent, hang-ups.
    uint16_t Divisor = 0;
    uint8_t Format = 0;
    int Breaks = 0;
    int HangUps = 0;

    void Service(short revents) override;
    bool Send(uint8_t byte) override;
    bool TakesByte() const override { return !CarrierOn || (Out.empty() && HostRoom > 0); }
    // Its own Send writes to the host at every byte: a run goes byte by byte.
    size_t SendRun(const uint8_t* bytes, size_t count) override { return Line::SendRun(bytes, count); }

  protected:
    uint8_t ModemInputs() const override;
    void OutputQueued() override;
    size_t HostWrite(const char* data, size_t size) override;
    void HangUp() override;
    void Break(bool on) override;
    void LineFormat(uint16_t divisor, uint8_t lcr) override;

  private:
    size_t HostRoom = SIZE_MAX;
    bool HostEnded = false;
    bool Cts = true, Dsr = true, Ri = false;
    friend ScriptedLine& AttachScriptedLine(int, UartType);
};
