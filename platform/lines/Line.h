// What a UART's wire is connected to. A line carries bytes both ways and reports the modem inputs; the UART
// only hands it bytes, asks it to take them, and tells it of DTR, RTS, the line format and a break. Host I/O lives
// in the lines, never in the UART.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Uart8250.h"
#include "platform/lines/LineUtf8.h"

class TelnetFilter;

// The UART's end of the wire, handed to the line when the UART is attached. The line delivers received bytes and
// drives the modem inputs (Msr::Cts, Dsr, Ri, Dcd) through it, as a cable does, and never names the UART.
struct LinePort {
    void* Device = nullptr;
    int (*ReceiveRoom)(const void* device) = nullptr; // bytes the receiver takes now without an overrun
    void (*Receive)(void* device, uint8_t byte, uint8_t lsrErrors) = nullptr;
    void (*SetModemInputs)(void* device, uint8_t inputs) = nullptr;
    void (*Ready)(void* device) = nullptr; // the line can take bytes again: the transmitter moves on
};

class Line {
  public:
    virtual ~Line();

    // The idle wait's view of the line (see HostSource in platform/core/Idle.h).
    virtual int Prepare(short& events);
    virtual void Service(short revents);
    // Host nanoseconds at which the line needs service by itself, or -1.
    virtual int64_t DeadlineNs();

    // A character the UART has shifted out. Returns false while the host side cannot take it; the UART then
    // holds it in its shift register and tries again when told that the line is ready.
    virtual bool Send(uint8_t byte) = 0;
    // Send would take the next byte now without asking the host to take anything first.
    virtual bool TakesByte() const { return false; }
    // The first bytes of a run, each as Send would take it while TakesByte holds, as many as it holds for; returns
    // how many.
    virtual size_t SendRun(const uint8_t* bytes, size_t count);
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
    // Bytes a serial device's driver has taken but not yet put on the wire.
    virtual size_t DeviceQueued();

    LinePort Owner;

  protected:
    bool HasOwner() const { return Owner.Device != nullptr; }
    int OwnerRoom() const { return Owner.ReceiveRoom(Owner.Device); }
    void OwnerReceive(uint8_t byte, uint8_t lsrErrors = 0) { Owner.Receive(Owner.Device, byte, lsrErrors); }
    void OwnerModemInputs(uint8_t inputs) { Owner.SetModemInputs(Owner.Device, inputs); }
    void OwnerReady() { Owner.Ready(Owner.Device); }
};

// The common body of every byte-stream line: the CP437/UTF-8 and telnet filters, the bytes that wait for the
// receiver's room, the bytes that wait for the host, and the carrier. A kind of line supplies the host side.
class StreamLine : public Line {
  public:
    StreamLine();
    ~StreamLine() override;

    void EnableTelnet();
    void EnableUtf8() { Utf8 = true; }
    // A caller on a VT-style terminal (xterm, the Linux console, screen, tmux) clears with ESC "[2J" without moving
    // the cursor, where a BBS terminal also goes home: the line follows each ESC "[2J" of the door with ESC "[H".
    void EnableVt();
    // With telnet and no explicit choice, the caller's terminal type decides: on for the VT families.
    bool VtActive() const { return VtOn; }
    // The caller has named its terminal type, refused to, or was never asked (no telnet, or vt chosen already).
    bool TerminalTypeSettled() const;
    // The type the caller named over telnet, or empty.
    std::string CallerTerminal() const;
    bool TelnetBinaryOut() const;
    bool TelnetBinaryIn() const;

    bool Send(uint8_t byte) override;
    bool TakesByte() const override { return !CarrierOn || Out.size() < OutLimit; }
    size_t SendRun(const uint8_t* bytes, size_t count) override;
    void RoomFreed() override;
    void ModemControl(bool dtr, bool rts) override;
    void Attached() override;
    // The output that waits for the host to take it.
    size_t OutPending() const { return Out.size(); }

    // Hands the host what the line holds for it, as far as the host takes it now.
    void SendHeld();

    bool Carrier() const { return CarrierOn; }
    // The caller has hung up, as the BBS's hang-up signal tells: the carrier is down for the rest of the run,
    // whatever the host end still does, and nothing more is taken from it. The host end itself is left open, as
    // the BBS handed it over: it is the BBS's to close (a socket it keeps, its pty).
    void CallerHungUp();
    // The program ends: the host end is given back as the program found it (an inherited terminal's modes).
    virtual void Finished() {}
    // The caller has gone and no caller can come back on this line: the carrier is down and the host end is
    // closed (a TCP connection or an inherited descriptor at its end), or the caller's program closed the pty it
    // had open. A tty waits for the next caller.
    virtual bool GoneForGood() const { return false; }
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
    // Puts one of the door's bytes through the filters into Out, with the vt option's home after a clear.
    void Encode(uint8_t byte);
    // One byte through the CP437/UTF-8 and telnet filters into Out.
    void Filter(uint8_t byte);
    // The vt option's decision from the caller's terminal type, once telnet has it.
    void DecideVt();
    // Moves Out to the host; returns true when the host took anything.
    bool FlushOut();
    // Called before a byte goes into Out: tells the idle wait when that byte starts an answer to the caller.
    void NoteAnswerStart();
    // Reads from the host what the receiver has room for, at a round of host service.
    virtual void PullHost() {}
    // The filters queued output of their own (telnet negotiation).
    virtual void OutputQueued() {}

    // The host side of a kind of line.
    virtual size_t HostWrite(const char* data, size_t size) = 0; // bytes taken, 0 when full
    virtual void HangUp() = 0;                                   // DTR dropped: end the call

    std::string Out;              // filtered output for the host
    int64_t LastWriteNs = 0;      // host time the host last took output
    bool HeardSinceWrite = false; // the caller sent bytes since then
    std::string Pending;          // filtered input for the receiver
    size_t PendingAt = 0;
    bool Utf8 = false;
    bool VtOn = false, VtChosen = false; // VtChosen: set by the option, or decided from the terminal type
    bool ExplicitVt = false;             // the vt option was given
    uint8_t ClearMatch = 0;              // how much of ESC "[2J" the door's last bytes were
    std::unique_ptr<TelnetFilter> Telnet;
    Utf8Decoder Decoder;
    bool CarrierOn = false;
    bool HungUp = false; // CallerHungUp: the carrier stays down
    bool DtrOn = true;
    bool RtsOn = true;
};
