// What a UART's wire is connected to. A line carries bytes both ways and reports the modem inputs; the UART
// only hands it bytes, asks it to take them, and tells it of DTR, RTS, the line format and a break. Host I/O lives
// in the lines, never in the UART.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/LineUtf8.h"

struct Uart;
class TelnetFilter;

class Line {
  public:
    virtual ~Line();

    // The idle wait's view of the line (see HostSource in platform/Idle.h).
    virtual int Prepare(short& events);
    virtual void Service(short revents);
    // Host milliseconds at which the line needs service by itself, or -1.
    virtual int64_t DeadlineNs();

    // A character the UART has shifted out. Returns false while the host side cannot take it; the UART then
    // holds it in its shift register and tries again when told that the line is ready.
    virtual bool Send(uint8_t byte) = 0;
    // The receiver took bytes and may have room for more.
    virtual void RoomFreed();
    // DTR and RTS as the UART drives them out to the wire.
    virtual void ModemControl(bool dtr, bool rts);
    // The line's speed and format, whenever the divisor latch or the line control register changes them.
    virtual void LineFormat(uint16_t divisor, uint8_t lcr);
    // The transmitter holds the line at space (LCR bit 6).
    virtual void Break(bool on);
    // The UART is attached: the line reports its modem inputs.
    virtual void Attached();

    Uart* Owner = nullptr;
};

// The common body of every byte-stream line: the CP437/UTF-8 and telnet filters, the bytes that wait for the
// receiver's room, the bytes that wait for the host, and the carrier. A kind of line supplies the host side.
class StreamLine : public Line {
  public:
    StreamLine();
    ~StreamLine() override;

    void EnableTelnet();
    void EnableUtf8() { Utf8 = true; }
    bool TelnetBinaryOut() const;
    bool TelnetBinaryIn() const;

    bool Send(uint8_t byte) override;
    void RoomFreed() override;
    void ModemControl(bool dtr, bool rts) override;
    void Attached() override;

    bool Carrier() const { return CarrierOn; }
    bool Dtr() const { return DtrOn; }
    bool Rts() const { return RtsOn; }

    // A line whose far end is a modem or a network peer hangs up when the door drops DTR.
    bool HangUpOnDtrDrop = true;
    // The output that waits for the host, at most this many bytes before the transmitter stalls.
    static constexpr size_t OutLimit = 4096;

  protected:
    // Bytes as they came from the host, before the filters.
    void FromHost(const uint8_t* data, size_t size);
    // Hands the receiver what it has room for.
    void DeliverPending();
    // How many host bytes the receiver can take now without any waiting in the line.
    size_t ReceiveRoom() const;
    // The caller came or went: DCD, with its change bit and a modem-status interrupt.
    void SetCarrier(bool on);
    // CTS, DSR, RI and DCD as the line drives them: a network peer's modem is always ready, DCD is the caller.
    virtual uint8_t ModemInputs() const;
    void UpdateModemInputs();
    // Puts one of the door's bytes through the filters into Out.
    void Encode(uint8_t byte);
    // Moves Out to the host; returns true when the host took anything.
    bool FlushOut();
    // Reads from the host what the receiver has room for, at a round of host service.
    virtual void PullHost() {}
    // The filters queued output of their own (telnet negotiation).
    virtual void OutputQueued() {}

    // The host side of a kind of line.
    virtual size_t HostWrite(const char* data, size_t size) = 0; // bytes taken, 0 when full
    virtual void HangUp() = 0;                                   // DTR dropped: end the call

    std::string Out;     // filtered output for the host
    std::string Pending; // filtered input for the receiver
    size_t PendingAt = 0;
    bool Utf8 = false;
    std::unique_ptr<TelnetFilter> Telnet;
    Utf8Decoder Decoder;
    bool CarrierOn = false;
    bool DtrOn = true;
    bool RtsOn = true;
};
