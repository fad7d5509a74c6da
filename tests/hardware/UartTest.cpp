/*
 * Drives the modelled UART of COM1 through its I/O ports and checks its registers, its interrupt
 * causes and the traffic on the line behind it. A test attaches a scripted line for some UART
 * type, programs registers through Com1, pushes input or moves the test clock, then reads
 * registers back and looks at what the line was sent. Many of these reads change state: LSR, MSR
 * and IIR clear what they show and RBR takes a byte. So the order of the reads is part of what is
 * checked, and an added or moved read can change a later result.
 */
#include "platform/devices/Uart.h"
#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/core/Idle.h"
#include "platform/core/Pic.h"
#include "platform/devices/SerialHardware.h"
#include "platform/lines/LineScripted.h"
#include "serial/UartDriver.h"
#include "tests/hardware/UartPorts.h"
#include "tests/support/VirtualPc.h"

#include <string>

namespace {

using namespace UartRegs;

const UartPorts Com1{0x3F8};

// Attach puts an unpaced line on COM1. Calling it again within a test swaps the UART type on the
// same port, and the reference from the latest call is the one to use.
class UartTest : public VirtualPcTest {
  protected:
    ScriptedLine& Attach(UartType type) { return AttachScriptedLine(1, type); }
    // FIFO on at the trigger level given by FCR bits 7-6.
    void FifoOn(uint8_t trigger) { Com1.Out(Offset::Fcr, static_cast<uint8_t>(Fcr::Enable | trigger)); }
    // A paced 16450 on COM1 at 2400 baud, 8N1: 4.17 ms a character, on a test clock that only the test moves.
    ScriptedLine* PacedAt2400() {
        // On a bad configuration the failure is recorded here and null comes back, so a caller
        // must stop on null before using the line.
        std::string error;
        if (!ConfigureComPort(1, "scripted,type=16450,paced", error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        // Divisor 48 is 115200 / 48 = 2400 baud. It fits in DLL, and DLM is left as it was.
        // Writing 03h then closes the latch and sets 8 data bits, no parity and one stop bit: ten
        // bits with the start bit, 10 / 2400 s = 4.17 ms.
        Com1.Out(Offset::Lcr, Lcr::Dlab);
        Com1.Out(Offset::Dll, 48);
        Com1.Out(Offset::Lcr, 0x03);
        Clock.AutoAdvance = false;
        return ScriptedLineOf(1);
    }
};

// The 8250B and the 16450 show the same FIFO bits, so only Detected tells them apart.
struct DetectCase {
    const char* Name;
    UartType Type;
    uint8_t Detected; // the kit's detection
    uint8_t FifoBits; // IIR bits 7-6 with the FIFO enabled
};
const DetectCase DetectCases[] = {
    {"U8250B", UartType::Uart8250B, UartKind::Uart8250B, Iir::FifoNone},
    {"U16450", UartType::Uart16450, UartKind::Uart16450, Iir::FifoNone},
    {"U16550", UartType::Uart16550, UartKind::Uart16550, Iir::FifoBroken},
    {"U16550A", UartType::Uart16550A, UartKind::Uart16550A, Iir::FifoWorking},
};

class UartDetectTest : public UartTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(UartDetectTest, PresenceAndTypeAsTheDriverTellsThem) {
    const DetectCase& c = GetParam();
    Attach(c.Type);
    EXPECT_TRUE(UartDriver::UartPresent(Com1.Base));
    EXPECT_TRUE(UartDriver::IerWorks(Com1.Base));
    EXPECT_EQ(UartDriver::DetectUart(Com1.Base, true), c.Detected);
    EXPECT_EQ(Com1.In(Offset::Iir) & Iir::FifoBits, Iir::FifoNone)
        << "detection leaves a FIFO that was off switched off";
    // Up to here the FIFO was off. Switched on by hand, each type gives its own answer in IIR bits
    // 7-6, which the check above could not have told apart.
    Com1.Out(Offset::Fcr, Fcr::Enable);
    EXPECT_EQ(Com1.In(Offset::Iir) & Iir::FifoBits, c.FifoBits);
    // Only this type has a FIFO that works, so only here is detection run a second time with the
    // FIFO in use.
    if (c.Type == UartType::Uart16550A) {
        Com1.Out(Offset::Fcr, Fcr::Enable | Fcr::Trigger14);
        EXPECT_EQ(UartDriver::DetectUart(Com1.Base, true), UartKind::Uart16550A);
        EXPECT_EQ(Com1.In(Offset::Iir) & Iir::FifoBits, Iir::FifoWorking) << "a FIFO that was on stays on";
    }
}
// The Name fields become part of the test names, where the framework takes letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Types, UartDetectTest, ::testing::ValuesIn(DetectCases),
                         [](const auto& test) { return std::string(test.param.Name); });

// Only COM1 gets a line, so nothing answers at 2F8h and up. FFh cannot pass for a UART, whose IER
// has its upper four bits at zero.
TEST_F(UartTest, AComPortWithoutALineIsTheEmptyBus) {
    Attach(UartType::Uart16550A);
    for (uint16_t off = 0; off < Offset::Count; ++off)
        EXPECT_EQ(PortIn(static_cast<uint16_t>(0x2F8 + off)), 0xFF) << "COM2 offset " << off;
    EXPECT_FALSE(UartDriver::UartPresent(0x2F8));
    EXPECT_EQ(UartDriver::DetectUart(0x2F8, true), UartKind::None);
}

// The 8250B has no scratch register, so the value must not come back. What is read instead is left
// open, hence the test for inequality.
TEST_F(UartTest, ScratchRegisterOnlyFrom16450On) {
    Attach(UartType::Uart8250B);
    Com1.Out(Offset::Scr, 0x5A);
    EXPECT_NE(Com1.In(Offset::Scr), 0x5A);
    Attach(UartType::Uart16450);
    Com1.Out(Offset::Scr, 0x5A);
    EXPECT_EQ(Com1.In(Offset::Scr), 0x5A);
}

// With DLAB set, offsets 0 and 1 reach the two divisor bytes in place of the data register and
// IER. IER gets a value first, so that the read after the latch closes can prove the 04h written
// at the same offset did not land in it.
TEST_F(UartTest, DivisorLatchSharesOffsetsZeroAndOne) {
    ScriptedLine& line = Attach(UartType::Uart16450);
    Com1.Out(Offset::Ier, Ier::ReceivedData);
    Com1.Out(Offset::Lcr, Lcr::Dlab);
    Com1.Out(Offset::Dll, 0x80); // 100 baud: divisor 1152 = 480h
    Com1.Out(Offset::Dlm, 0x04);
    // 12 is the divisor from before, 9600 baud. After the first of the two byte writes the latch
    // holds 0080h, which would be 900 baud; passing divisors on at each write would give the line
    // a rate that was never meant.
    EXPECT_EQ(line.Divisor, 12) << "the line hears of the divisor once the latch closes";
    // 1Bh has bit 7 clear, which closes the latch, and sets 8 data bits, even parity and one stop
    // bit.
    Com1.Out(Offset::Lcr, 0x1B);
    EXPECT_EQ(line.Divisor, 0x480);
    EXPECT_EQ(line.Format, 0x1B);
    EXPECT_EQ(Com1.In(Offset::Ier), Ier::ReceivedData) << "IER kept apart from DLM";
    Com1.Out(Offset::Lcr, 0x1B | Lcr::Dlab);
    EXPECT_EQ(Com1.In(Offset::Dll), 0x80);
    EXPECT_EQ(Com1.In(Offset::Dlm), 0x04);
}

// Ns is the expected length of one character. 7E1 at 9600 baud has 1 + 7 + 1 + 1 = 10 bits, or
// 1041666 ns. With 5 data bits the long stop setting means one and a half stop bits: 1 + 5 + 1.5 =
// 7.5 bits, or 781250 ns, written as 75 tenths to stay in whole numbers.
struct TimingCase {
    const char* Name;
    uint16_t Divisor;
    uint8_t Lcr;
    int64_t Ns;
};
// 1 start bit, the data bits, parity, the stop bits, each 1/baud seconds long.
const TimingCase TimingCases[] = {
    {"B2400_8N1", 48, 0x03, 10 * 1000000000LL / 2400}, {"B115200_8N1", 1, 0x03, 10 * 1000000000LL / 115200},
    {"B9600_7E1", 12, 0x1A, 10 * 1000000000LL / 9600}, {"B300_8N2", 384, 0x07, 11 * 1000000000LL / 300},
    {"B9600_5N15", 12, 0x04, 75 * 100000000LL / 9600},
};
class UartTimingTest : public UartTest, public ::testing::WithParamInterface<TimingCase> {};
TEST_P(UartTimingTest, CharacterTimeFromDivisorAndFormat) {
    const TimingCase& c = GetParam();
    Attach(UartType::Uart16450);
    Com1.Out(Offset::Lcr, Lcr::Dlab);
    // Both halves are written for each case: 384 is 180h, so 80h goes to DLL and 01h to DLM.
    Com1.Out(Offset::Dll, static_cast<uint8_t>(c.Divisor & 0xFF));
    Com1.Out(Offset::Dlm, static_cast<uint8_t>(c.Divisor >> 8));
    Com1.Out(Offset::Lcr, c.Lcr);
    // The table's values are cut off by integer division, so a difference of up to 2 ns is
    // allowed.
    EXPECT_NEAR(static_cast<double>(UartCharacterNs(*ComUart(1))), static_cast<double>(c.Ns), 2.0);
}
INSTANTIATE_TEST_SUITE_P(Formats, UartTimingTest, ::testing::ValuesIn(TimingCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(UartTest, PacedTransmitterTakesOneCharacterTimePerCharacter) {
    ScriptedLine* paced = PacedAt2400();
    ASSERT_NE(paced, nullptr);
    ScriptedLine& line = *paced;
    // 'A' moves on into the shift register and 'B' stays in the holding register, so neither LSR
    // bit is set.
    Com1.Out(Offset::Thr, 'A');
    Com1.Out(Offset::Thr, 'B');
    EXPECT_EQ(Com1.In(Offset::Lsr) & (Lsr::ThrEmpty | Lsr::TxEmpty), 0);
    // 'A' ended at 4.17 ms and 'B' took its place in the shift register. The holding register is
    // empty again while the transmitter as a whole is still busy.
    AdvanceTestMs(5);
    EXPECT_EQ(Com1.In(Offset::Lsr) & (Lsr::ThrEmpty | Lsr::TxEmpty), Lsr::ThrEmpty);
    EXPECT_EQ(line.Sent, "A");
    AdvanceTestMs(4); // 9 ms: the second character ended at 8.33 ms, timed from the first one's end
    EXPECT_TRUE(Com1.In(Offset::Lsr) & Lsr::TxEmpty);
    EXPECT_EQ(line.Sent, "AB");
}

// An interrupt-driven driver feeds a paced transmitter one character per transmitter-empty interrupt.
std::string FedText;
// Index of the next character to send. The text and the index stand outside the fixture because
// the interrupt handler is a plain function without arguments; a test sets both before it enables
// the interrupt.
size_t FedAt;
// Serves causes until IIR shows none. Reading IIR clears the transmitter-empty cause it shows, so
// once the text has run out and nothing more is written, the next read ends the loop. It handles
// no other cause, so no other may be enabled in IER with it.
void FeedOnThrEmpty() {
    while (!(Com1.In(Offset::Iir) & Iir::NoInterrupt))
        if (FedAt < FedText.size()) Com1.Out(Offset::Thr, static_cast<uint8_t>(FedText[FedAt++]));
    // Until this command the PIC counts IRQ 4 as in service and holds back the next one, which
    // would stop the feed.
    PortOut(PicPorts::PrimaryCommand, PicPorts::NonSpecificEoi);
}

TEST_F(UartTest, AnInterruptFedPacedLineLookedAtLateKeepsItsRateAndIsNeverEarly) {
    // The virtual PC looks at such a transmitter only once a FIFO's worth of characters. Looked at 100 ms late, the
    // characters due meanwhile must all have gone, each timed from the end of the one before (no gap where the
    // interrupt service answered late), and none whose time had not come.
    ScriptedLine* paced = PacedAt2400();
    ASSERT_NE(paced, nullptr);
    ScriptedLine& line = *paced;
    // Forty characters take 166.7 ms: more than the first 100 ms can send, so the first count
    // measures the rate, and less than 200 ms, so the second shows that the feed ran to its end.
    FedText = std::string(40, 'x');
    FedAt = 0;
    // COM1 uses IRQ 4, which is vector 08h + 4 = 0Ch and bit 4 (10h) of the primary PIC's mask.
    // The handler, the mask and OUT2 must be in place before IER is written, since that write
    // raises the first interrupt.
    SetVector(0x0C, FeedOnThrEmpty);
    PortOut(PicPorts::PrimaryMask, static_cast<uint8_t>(PortIn(PicPorts::PrimaryMask) & ~0x10));
    Com1.Out(Offset::Mcr, Mcr::Dtr | Mcr::Rts | Mcr::Out2);
    // Switched on with the holding register empty, the interrupt starts the feed at once.
    Com1.Out(Offset::Ier, Ier::ThrEmpty);
    AdvanceTestMs(100);
    ServiceHost(0);
    // 100 ms hold 24 whole characters of 4.17 ms.
    EXPECT_EQ(line.Sent.size(), 24u);
    AdvanceTestMs(100);
    ServiceHost(0);
    EXPECT_EQ(line.Sent.size(), 40u) << "every character fed has gone by 200 ms, the 40th due at 166.7 ms";
}

TEST_F(UartTest, UnpacedTransmitterWaitsWhileTheHostCannotTake) {
    ScriptedLine& line = Attach(UartType::Uart16450);
    // With room for one character 'A' goes out, 'B' is held in the shift register and 'C' in the
    // holding register, so both LSR bits stay clear.
    line.SetHostRoom(1);
    Com1.Out(Offset::Thr, 'A');
    Com1.Out(Offset::Thr, 'B'); // into the shift register, where it waits for the host
    Com1.Out(Offset::Thr, 'C');
    EXPECT_EQ(Com1.In(Offset::Lsr) & (Lsr::ThrEmpty | Lsr::TxEmpty), 0);
    EXPECT_EQ(line.Sent, "A");
    // No register is touched between this call and the check, so the new room itself must set the
    // waiting characters moving, in their order.
    line.SetHostRoom(SIZE_MAX);
    EXPECT_EQ(line.Sent, "ABC");
    EXPECT_TRUE(Com1.In(Offset::Lsr) & Lsr::TxEmpty);
    // Carrier goes first, then the room. A full host holds the transmitter back only while there
    // is a caller; without one 'D' is dropped, so the transmitter runs empty and a program waiting
    // for that does not hang.
    line.SetCarrier(false);
    line.SetHostRoom(0);
    Com1.Out(Offset::Thr, 'D');
    EXPECT_TRUE(Com1.In(Offset::Lsr) & Lsr::TxEmpty) << "with no caller the character goes nowhere";
    EXPECT_EQ(line.Sent, "ABC");
}

TEST_F(UartTest, FifoHoldsSixteenAndInterruptsAtItsTriggerLevel) {
    ScriptedLine& line = Attach(UartType::Uart16550A);
    FifoOn(Fcr::Trigger8);
    Com1.Out(Offset::Ier, Ier::ReceivedData);
    line.Push("1234567");
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::FifoWorking | Iir::NoInterrupt) << "below the trigger level";
    // Nineteen characters have now been pushed: 16 fill the FIFO and 3 stay behind on the line.
    line.Push("89ABCDEFGHIJ");
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::FifoWorking | Iir::ReceivedData);
    EXPECT_EQ(line.PendingInput(), 3u) << "the receiver takes only what it has room for";
    std::string got;
    // Each read of RBR frees a place that the line fills at once, so this loop gets all 19
    // characters and not just the 16 the FIFO holds.
    while (Com1.In(Offset::Lsr) & Lsr::DataReady)
        got += static_cast<char>(Com1.In(Offset::Rbr));
    EXPECT_EQ(got, "123456789ABCDEFGHIJ") << "the line refills the FIFO as it is read, losing nothing";
    EXPECT_EQ(Com1.In(Offset::Lsr) & Lsr::Overrun, 0);
}

TEST_F(UartTest, CharacterTimeoutReportsBytesBelowTheTrigger) {
    ScriptedLine& line = Attach(UartType::Uart16550A);
    FifoOn(Fcr::Trigger14);
    Com1.Out(Offset::Ier, Ier::ReceivedData);
    line.Push("abc");
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::FifoWorking | Iir::NoInterrupt);
    AdvanceTestMs(5); // four character times at 9600 baud are 4.2 ms
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::FifoWorking | Iir::CharTimeout);
    // Read for its effect alone. It takes 'a' and leaves 'b' and 'c' in the FIFO, so the cause
    // goes away although data is still waiting.
    Com1.In(Offset::Rbr);
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::FifoWorking | Iir::NoInterrupt) << "reading RBR restarts the time-out";
}

TEST_F(UartTest, WithoutAFifoTheReceiverHoldsOneByte) {
    struct Case {
        const char* Name;
        UartType Type;
        bool FifoEnable;
    };
    // Three ways to a receiver of one byte: a chip without a FIFO, one whose FIFO is enabled but
    // does not work, and one whose working FIFO is off.
    for (const Case& c :
         {Case{"16450", UartType::Uart16450, false}, Case{"16550 broken FIFO", UartType::Uart16550, true},
          Case{"16550A FIFO off", UartType::Uart16550A, false}}) {
        SCOPED_TRACE(c.Name);
        ScriptedLine& line = Attach(c.Type);
        if (c.FifoEnable) FifoOn(Fcr::Trigger14);
        // 'x' goes into the receive buffer and 'y' waits on the line.
        line.Push("xy");
        EXPECT_EQ(line.PendingInput(), 1u);
        // A forced character does not wait for room: 'z' replaces the unread 'x' and sets the
        // overrun bit. 'y' is still on the line and comes in once 'z' has been read.
        line.PushForced("z");
        EXPECT_EQ(Com1.In(Offset::Lsr) & (Lsr::Overrun | Lsr::DataReady), Lsr::Overrun | Lsr::DataReady);
        EXPECT_EQ(Com1.In(Offset::Lsr) & Lsr::Overrun, 0) << "reading LSR clears the error";
        EXPECT_EQ(Com1.In(Offset::Rbr), 'z') << "the new character overwrites the receive buffer";
        EXPECT_EQ(Com1.In(Offset::Rbr), 'y');
    }
}

// Seventeen characters are forced into sixteen places. Here the newest one, 'X', is lost, whereas
// the one-byte receiver loses the oldest.
TEST_F(UartTest, FullFifoKeepsItsBytesOnOverrun) {
    ScriptedLine& line = Attach(UartType::Uart16550A);
    FifoOn(Fcr::Trigger14);
    line.PushForced("0123456789abcdefX");
    EXPECT_TRUE(Com1.In(Offset::Lsr) & Lsr::Overrun);
    std::string got;
    while (Com1.In(Offset::Lsr) & Lsr::DataReady)
        got += static_cast<char>(Com1.In(Offset::Rbr));
    EXPECT_EQ(got, "0123456789abcdef");
}

// Four causes are pending at once and IIR shows them one at a time. Each is cleared in its own way
// before the next can appear: line status by reading LSR, received data by reading RBR,
// transmitter empty by reading IIR itself, modem status by reading MSR.
TEST_F(UartTest, IirShowsTheHighestPriorityCause) {
    ScriptedLine& line = Attach(UartType::Uart16450);
    Com1.Out(Offset::Ier, Ier::Writable);
    line.SetModemInputs(false, true, false); // modem status
    line.PushWithErrors('p', Lsr::Parity);   // line status and received data
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::LineStatus);
    EXPECT_EQ(Com1.In(Offset::Lsr) & Lsr::Errors, Lsr::Parity);
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::ReceivedData);
    Com1.In(Offset::Rbr);
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::ThrEmpty) << "enabling ETBEI with THR empty raised the cause";
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::ModemStatus) << "reading IIR cleared the transmitter-empty cause it showed";
    EXPECT_EQ(Com1.In(Offset::Msr) & Msr::Deltas, Msr::DeltaCts);
    EXPECT_EQ(Com1.In(Offset::Msr) & Msr::Deltas, 0) << "reading MSR clears the change bits";
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::NoInterrupt);
}

TEST_F(UartTest, TransmitterEmptyCauseRules) {
    ScriptedLine& line = Attach(UartType::Uart16450);
    Com1.Out(Offset::Ier, Ier::ReceivedData | Ier::ThrEmpty);
    line.Push("r");
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::ReceivedData);
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::ReceivedData) << "a read showing another cause leaves THRE pending";
    Com1.In(Offset::Rbr);
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::ThrEmpty);
    // The IIR read above cleared the cause. Writing IER with the enable bit already set must not
    // bring it back; only a change from off to on does, as the next two writes make.
    Com1.Out(Offset::Ier, Ier::ThrEmpty);
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::NoInterrupt) << "ETBEI was already on: nothing raised again";
    Com1.Out(Offset::Ier, 0);
    Com1.Out(Offset::Ier, Ier::ThrEmpty);
    Com1.Out(Offset::Thr, 'x'); // writing THR clears it, and THR empties again at once
    EXPECT_EQ(Com1.In(Offset::Iir), Iir::ThrEmpty);
    EXPECT_EQ(line.Sent, "x");
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
    ScriptedLine& line = Attach(UartType::Uart16450);
    Uart& uart = *ComUart(1);
    Com1.Out(Offset::Ier, Ier::ReceivedData);
    line.Push("a");
    // A byte is waiting and its interrupt is enabled, yet the line stays low until OUT2 is set, as
    // on a PC's serial card.
    EXPECT_FALSE(uart.IrqLevel);
    Com1.Out(Offset::Mcr, Mcr::Out2);
    EXPECT_TRUE(uart.IrqLevel);
    EXPECT_TRUE(Pics.Primary.Lines & 0x10);
}

TEST_F(UartTest, LoopBackWiresTheTransmitterAndModemLinesInside) {
    ScriptedLine& line = Attach(UartType::Uart16550A);
    line.Push("q");
    Com1.In(Offset::Rbr);
    // Inside the chip RTS is wired to CTS and OUT1 to RI. DTR and OUT2 are off here, so DSR and
    // carrier must read as off too.
    Com1.Out(Offset::Mcr, Mcr::Loop | Mcr::Rts | Mcr::Out1);
    EXPECT_FALSE(line.Dtr()) << "in loop-back the pins go inactive";
    EXPECT_EQ(Com1.In(Offset::Msr) & Msr::Inputs, Msr::Cts | Msr::Ri);
    Com1.Out(Offset::Thr, 'L');
    EXPECT_EQ(Com1.In(Offset::Rbr), 'L');
    EXPECT_EQ(line.Sent, "");
    line.Push("w");
    EXPECT_EQ(line.PendingInput(), 1u) << "the receiver does not listen to the line";
    // Leaving loop-back is enough for the receiver to take the 'w' that was waiting on the line;
    // it is not pushed again.
    Com1.Out(Offset::Mcr, Mcr::Dtr | Mcr::Rts);
    EXPECT_EQ(Com1.In(Offset::Rbr), 'w');
}

TEST_F(UartTest, BreakAndFramingErrorsShowOnceInLsr) {
    ScriptedLine& line = Attach(UartType::Uart16550A);
    FifoOn(Fcr::Trigger1);
    line.Push("a");
    // The break's byte is queued behind 'a'. Until 'a' is read only the bit for an error somewhere
    // in the FIFO is set, so a driver does not blame the wrong byte.
    line.PushBreak();
    EXPECT_EQ(Com1.In(Offset::Lsr) & (Lsr::Errors | Lsr::FifoError), Lsr::FifoError)
        << "the error shows when its byte reaches the top of the FIFO";
    EXPECT_EQ(Com1.In(Offset::Rbr), 'a');
    // A break holds the line low through the stop bit as well, so it counts as a framing error
    // too.
    EXPECT_EQ(Com1.In(Offset::Lsr) & Lsr::Errors, Lsr::Break | Lsr::Framing);
    EXPECT_EQ(Com1.In(Offset::Lsr) & Lsr::Errors, 0);
}

} // namespace

namespace {

// Opening a port reads IER, LCR, MCR, the scratch and the divisor dozens of times in a row. Waiting can never change
// what those show, so such reads must not put the virtual PC to sleep until the next tick in the middle of the
// work; a loop on a status register that the host can change (LSR) is waiting and must sleep, and so, in the end,
// must a loop that reads nothing else than a register waiting cannot change.
struct ReadsCase {
    const char* Name;
    uint16_t Offset;
    int Reads;
    bool Sleeps;
};
// The two IER rows differ only in their number of reads: 200 must pass as register work and 20000
// must end in sleep. The limit has to lie between them, and a change to it must keep both rows
// true.
const ReadsCase ReadsCases[] = {
    {"IER read as register work", Offset::Ier, 200, false},
    {"LCR read as register work", Offset::Lcr, 200, false},
    {"MCR read as register work", Offset::Mcr, 200, false},
    {"the scratch read as register work", Offset::Scr, 200, false},
    {"LSR polled", Offset::Lsr, 200, true},
    {"IER read in an endless loop", Offset::Ier, 20000, true},
};

TEST_F(UartTest, OnlyReadsThatWaitPutTheMachineToSleep) {
    Attach(UartType::Uart16550A);
    for (const ReadsCase& c : ReadsCases) {
        SCOPED_TRACE(c.Name);
        // The idle state outlives a row of the table. Activity is noted and the block count taken
        // anew, so that one row's reads are not charged to the next.
        NoteActivity();
        uint64_t before = Idle.Blocks;
        for (int i = 0; i < c.Reads; ++i)
            Com1.In(c.Offset);
        EXPECT_EQ(Idle.Blocks > before, c.Sleeps);
    }
}

} // namespace
