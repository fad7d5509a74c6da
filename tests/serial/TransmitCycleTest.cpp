// The whole transmit cycle in one step against the exact register accesses: one scripted session, run once with
// the UART's cycle taken away (every byte goes access by access) and once with it, must show the same register
// reads and writes in the same order, the same bytes on the line at the same times, and the same state of the UART,
// the interrupt controllers, the port record and the idle wait after every step.
#include "platform/core/Clock.h"
#include "platform/devices/Uart.h"
#include "tests/serial/SerialFixture.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace Uart8250;

namespace {

// One bus access as the trace reports it. The defaulted comparison takes in the direction, so a
// read and a write of the same value on the same port count as different.
struct Access {
    uint16_t Port;
    uint8_t Value;
    bool Write;
    bool operator==(const Access&) const = default;
};
// Where Record puts its accesses. It must point at a live vector for as long as Bus.Trace is set,
// because Record does not check it for null.
std::vector<Access>* Accesses = nullptr;

void Record(uint16_t port, uint8_t value, bool write) {
    Accesses->push_back(Access{port, value, write});
}

// Everything that a later access, interrupt or round could tell apart, after one step of the session.
struct Snapshot {
    // The UART.
    uint8_t Ier, Iir, Lcr, Mcr, LsrErrors, MsrDeltas, Shift;
    // The head is compared as well as the count: two queues with equal counts but different heads
    // would refill from different places.
    int TxHead, TxCount, RxCount;
    bool ShiftFull, ThrPending, IrqLevel, DryFed;
    uint32_t TxMoves, TxMovesSeen;
    // The interrupt controllers and the CPU.
    uint8_t Irr, Isr, Imr, Lines, SecondaryIrr, SecondaryIsr;
    bool InterruptFlag, InHandler, SteadyRead;
    uint64_t InterruptsTaken;
    // The port record.
    uint16_t OutCount, InCount, OutHeadAt, OutTailAt, InHeadAt, InTailAt, Status;
    bool TxIdle, TxIntOn;
    uint8_t TxBlock, LineStatus, ModemStatus;
    // The whole buffer, bytes already sent included, and not just the part between tail and head.
    // A byte stored in the wrong place shows here even when the counts agree.
    std::string OutBuffer;
    // The idle wait.
    int QuietPolls;
    uint32_t CallsUnchanged, CallsSincePump;
    uint64_t Blocks, Sleeps;
    // The line: what the caller has, and the test clock when the step ended.
    size_t SentSize;
    uint64_t TestMs;
    // Compares member by member, so a new field counts at once. It also has to be filled in Take,
    // or it stays zero in both runs, and listed in Differences, or a failure is reported without
    // naming it.
    bool operator==(const Snapshot&) const = default;
};

// The fields in which two snapshots differ, for the failure's message.
std::string Differences(const Snapshot& a, const Snapshot& b) {
    std::string names;
// Tests one field and adds its name, spelt as in the struct, after a space: if just Shift and
// TxCount differ, the result is " Shift TxCount".
#define WARDEN_COMPARE(field)                                                                                          \
    if (!(a.field == b.field)) names += " " #field;
    WARDEN_COMPARE(Ier)
    WARDEN_COMPARE(Iir)
    WARDEN_COMPARE(Lcr)
    WARDEN_COMPARE(Mcr)
    WARDEN_COMPARE(LsrErrors)
    WARDEN_COMPARE(MsrDeltas)
    WARDEN_COMPARE(Shift)
    WARDEN_COMPARE(TxHead)
    WARDEN_COMPARE(TxCount)
    WARDEN_COMPARE(RxCount)
    WARDEN_COMPARE(ShiftFull)
    WARDEN_COMPARE(ThrPending)
    WARDEN_COMPARE(IrqLevel)
    WARDEN_COMPARE(DryFed)
    WARDEN_COMPARE(TxMoves)
    WARDEN_COMPARE(TxMovesSeen)
    WARDEN_COMPARE(Irr)
    WARDEN_COMPARE(Isr)
    WARDEN_COMPARE(Imr)
    WARDEN_COMPARE(Lines)
    WARDEN_COMPARE(SecondaryIrr)
    WARDEN_COMPARE(SecondaryIsr)
    WARDEN_COMPARE(InterruptFlag)
    WARDEN_COMPARE(InHandler)
    WARDEN_COMPARE(SteadyRead)
    WARDEN_COMPARE(InterruptsTaken)
    WARDEN_COMPARE(OutCount)
    WARDEN_COMPARE(InCount)
    WARDEN_COMPARE(OutHeadAt)
    WARDEN_COMPARE(OutTailAt)
    WARDEN_COMPARE(InHeadAt)
    WARDEN_COMPARE(InTailAt)
    WARDEN_COMPARE(Status)
    WARDEN_COMPARE(TxIdle)
    WARDEN_COMPARE(TxIntOn)
    WARDEN_COMPARE(TxBlock)
    WARDEN_COMPARE(LineStatus)
    WARDEN_COMPARE(ModemStatus)
    WARDEN_COMPARE(OutBuffer)
    WARDEN_COMPARE(QuietPolls)
    WARDEN_COMPARE(CallsUnchanged)
    WARDEN_COMPARE(CallsSincePump)
    WARDEN_COMPARE(Blocks)
    WARDEN_COMPARE(Sleeps)
    WARDEN_COMPARE(SentSize)
    WARDEN_COMPARE(TestMs)
#undef WARDEN_COMPARE
    return names;
}

// Reads the state straight from the objects and not with PortIn. Reading a UART's status registers
// clears bits in them and would also add accesses to the trace, so the snapshot would disturb what
// it measures.
Snapshot Take(const Uart& u, const ComPort* p, const ScriptedLine& line) {
    Snapshot s{};
    s.Ier = u.Ier, s.Iir = u.Iir, s.Lcr = u.Lcr, s.Mcr = u.Mcr, s.LsrErrors = u.LsrErrors, s.MsrDeltas = u.MsrDeltas;
    s.Shift = u.Shift, s.TxHead = u.TxHead, s.TxCount = u.TxCount, s.RxCount = u.RxCount;
    s.ShiftFull = u.ShiftFull, s.ThrPending = u.ThrPending, s.IrqLevel = u.IrqLevel, s.DryFed = u.DryFed;
    s.TxMoves = u.TxMoves, s.TxMovesSeen = u.TxMovesSeen;
    s.Irr = Pics.Primary.Irr, s.Isr = Pics.Primary.Isr, s.Imr = Pics.Primary.Imr, s.Lines = Pics.Primary.Lines;
    s.SecondaryIrr = Pics.Secondary.Irr, s.SecondaryIsr = Pics.Secondary.Isr;
    s.InterruptFlag = Bus.InterruptFlag, s.InHandler = Bus.InHandler, s.SteadyRead = Bus.SteadyRead;
    s.InterruptsTaken = Bus.InterruptsTaken;
    s.OutCount = p->OutCount, s.InCount = p->InCount;
    // Ring positions are kept as offsets from the buffer's start, because the two runs may get
    // their buffers at different addresses.
    s.OutHeadAt = static_cast<uint16_t>(p->OutHead - p->OutBuf),
    s.OutTailAt = static_cast<uint16_t>(p->OutTail - p->OutBuf);
    s.InHeadAt = static_cast<uint16_t>(p->InHead - p->InBuf), s.InTailAt = static_cast<uint16_t>(p->InTail - p->InBuf);
    s.Status = CommStatus;
    s.TxIdle = p->TxIdle, s.TxIntOn = p->TxIntOn, s.TxBlock = p->TxBlock, s.LineStatus = p->LineStatus;
    s.ModemStatus = p->ModemStatus;
    s.OutBuffer.assign(reinterpret_cast<const char*>(p->OutBuf), p->OutSize);
    s.QuietPolls = Idle.QuietPolls, s.CallsUnchanged = Idle.CallsUnchanged, s.CallsSincePump = Idle.CallsSincePump;
    s.Blocks = Idle.Blocks, s.Sleeps = Idle.Sleeps;
    // The length is enough for each step; the bytes themselves are compared once, through
    // Session::Sent, at the end.
    s.SentSize = line.Sent.size();
    s.TestMs = Clock.TestMs;
    return s;
}

// What one run leaves for the comparison. Steps has one snapshot for each entry of Script, in the
// same order, so an index into it also finds the step's name.
struct Session {
    std::vector<Access> Accesses;
    std::vector<Snapshot> Steps;
    std::string Sent;
    uint64_t Cycles = 0;
};

// A repeatable byte pattern: byte i is the low eight bits of i * seed + 7. With seed 67 it begins
// 7, 74, 141, 208, and then 275 wraps to 19. An odd seed gives 256 different values before it
// repeats, control codes among them.
std::string Text(size_t size, unsigned seed) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * seed + 7) & 0xFF);
    return text;
}

// One step of the script: what the door, the caller and the clock do.
struct Step {
    // Names the step in the message when the state after it differs.
    const char* What;
    std::function<void(ComPort*, ScriptedLine&)> Do;
};

// As the door's output puts a text: as many bytes as the port takes at once, then the next one alone, and so on.
void Put(ComPort* port, const std::string& text) {
    // Each pass removes at least the byte given to PutChar, so the loop ends even if PutChars
    // takes nothing. If PutChars takes 12 of 30 bytes, PutChar gets the 13th and the next pass
    // starts with 17 left.
    for (std::string_view rest = text; !rest.empty();) {
        rest.remove_prefix(
            PutChars(port, reinterpret_cast<const uint8_t*>(rest.data()), static_cast<uint16_t>(rest.size())));
        // PutChars may have taken everything, and front() on an empty view is undefined.
        if (rest.empty()) break;
        PutChar(port, static_cast<uint8_t>(rest.front()));
        rest.remove_prefix(1);
    }
}

// Byte by byte, as a program that calls PutChar itself.
void PutEach(ComPort* port, const std::string& text) {
    for (char c : text)
        PutChar(port, static_cast<uint8_t>(c));
}

// TransmitCycle does not derive from SerialTest, so the script needs its own way to run the idle
// rounds.
void Settle(int rounds = 8) {
    for (int i = 0; i < rounds; ++i)
        ServiceHost(0);
}

// The bytes are dropped: the snapshots compare the input ring's count and offsets, not what was
// read from it.
void TakeAll(ComPort* port) {
    while (CharReady(port)) {
        uint8_t byte = 0;
        GetChar(port, byte);
    }
}

// The steps run in order on one open port, and each starts from what the step before left behind.
// A step added or moved in the middle therefore changes the conditions of those after it. The list
// is built once and serves both runs and the failure messages.
const std::vector<Step>& Script() {
    static const std::vector<Step> steps = {
        {"a greeting", [](ComPort* p, ScriptedLine&) { Put(p, "Hello, caller\r\n"); }},
        {"a text put byte by byte", [](ComPort* p, ScriptedLine&) { PutEach(p, Text(300, 67)); }},
        {"a long text over many rounds' worth of calls", [](ComPort* p, ScriptedLine&) { Put(p, Text(700, 13)); }},
        {"the caller types while the door writes",
         [](ComPort* p, ScriptedLine& line) {
             // The input is pushed before the first write, so that received bytes and output
             // compete for the same interrupts. The second write follows the idle rounds, with the
             // input still unread in the ring.
             line.Push("abc");
             Put(p, Text(40, 5));
             Settle();
             Put(p, Text(40, 3));
             TakeAll(p);
         }},
        {"the door reads its status registers",
         [](ComPort* p, ScriptedLine&) {
             // These reads have side effects on a UART: LSR drops its error bits, MSR its change
             // bits, and IIR a transmitter-empty cause it has just reported. The write that
             // follows starts from that altered state.
             PortIn(static_cast<uint16_t>(p->Base + Offset::Lsr));
             PortIn(static_cast<uint16_t>(p->Base + Offset::Msr));
             PortIn(static_cast<uint16_t>(p->Base + Offset::Iir));
             Put(p, "after the reads");
         }},
        {"the host stalls and the output queues",
         [](ComPort* p, ScriptedLine& line) {
             // Thirty bytes meet a host that has room for five, so the rest has to wait further
             // back while the rounds run.
             line.SetHostRoom(5);
             Put(p, Text(30, 11));
             Settle();
             line.SetHostRoom(SIZE_MAX);
             Settle();
             Put(p, Text(30, 17));
         }},
        {"the modem inputs change",
         [](ComPort* p, ScriptedLine& line) {
             // Only the first input changes, down and then up again, with a write after each
             // change so that both edges fall next to output.
             line.SetModemInputs(false, true, false);
             Put(p, Text(10, 19));
             line.SetModemInputs(true, true, false);
             Put(p, Text(10, 23));
         }},
        {"output held by CTS flow control",
         [](ComPort* p, ScriptedLine& line) {
             // With SendOnCts the 20 bytes are written while the input is down and released when
             // it comes up. Flow control is switched off again before the last write, so that the
             // later steps run without it.
             SetHardwareFlow(p, true, 900, 100, HardwareFlow::SendOnCts);
             line.SetModemInputs(false, true, false);
             Put(p, Text(20, 29));
             Settle();
             line.SetModemInputs(true, true, false);
             Settle();
             SetHardwareFlow(p, false, 0, 0, 0);
             Put(p, Text(20, 31));
         }},
        {"an overrun and a framing error",
         [](ComPort* p, ScriptedLine& line) {
             // Forty bytes are more than the sixteen that a 16550A's receive FIFO holds, let alone
             // the single receive register of a 16450.
             line.PushForced(Text(40, 37));
             line.PushWithErrors('x', Lsr::Framing);
             Put(p, Text(25, 41));
             Settle();
             TakeAll(p);
             Put(p, Text(25, 43));
         }},
        {"time passes between writes",
         [](ComPort* p, ScriptedLine&) {
             // Five short writes with 200 ms between them, a second in all, so that output starts
             // again after a pause each time.
             for (int i = 0; i < 5; ++i) {
                 Put(p, "\x1B[11;50HH");
                 DelayMs(200);
             }
         }},
        {"a full output buffer",
         [](ComPort* p, ScriptedLine& line) {
             // 1100 bytes are 100 more than the output buffer that Run asks for, and with no host
             // room the ring cannot empty itself meanwhile. The room comes back before
             // DrainOutput, which needs it to get anything out.
             line.SetHostRoom(0);
             Put(p, Text(1100, 47));
             line.SetHostRoom(SIZE_MAX);
             DrainOutput(p, 100);
             Put(p, Text(60, 53));
         }},
        {"the caller hangs up and the door writes on",
         [](ComPort* p, ScriptedLine& line) {
             line.SetCarrier(false);
             Put(p, Text(50, 59));
             line.SetCarrier(true);
             Put(p, Text(50, 61));
         }},
    };
    return steps;
}

// Name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores, and it must be unique in the list.
struct CycleCase {
    const char* Name;
    UartType Type;
};

class TransmitCycle : public ::testing::TestWithParam<CycleCase> {
  protected:
    // The trace is cut first: closing a port can touch registers, and Record would follow Accesses
    // after it has been cleared.
    void TearDown() override {
        Bus.Trace = nullptr;
        Accesses = nullptr;
        CloseAllPorts();
    }

    // Plays the whole script on a fresh machine and returns what it left. Without cycles,
    // TransmitSteady is taken out of every bus claim, so no byte can go by the one-step way; all
    // else is the same in both runs.
    Session Run(bool cycles) {
        Session session;
        // The snapshots hold absolute counters and clock times, so both runs have to begin from
        // the same state.
        ResetEverything();
        PortLayerInit();
        UartInit();
        TimerInit();
        // The line is attached before the loop below, which reaches only the claims that exist
        // when it runs.
        ScriptedLine& line = AttachScriptedLine(1, GetParam().Type);
        if (!cycles)
            for (int i = 0; i < Bus.ClaimCount; ++i)
                Bus.Claims[i].TransmitSteady = nullptr;
        ComPort* port = nullptr;
        OpenPort(port, 0, 1000, 1000);
        EXPECT_NE(port, nullptr);
        // EXPECT_NE has already recorded the failure; returning just keeps the null port from
        // being used.
        if (!port) return session;
        // The heap hands the buffer over as it was: both runs start it blank, so that what the bytes left in it
        // compares.
        std::fill(port->OutBuf, port->OutBuf + port->OutSize, 0);
        SetLine(port, 38400, 0, 8, 1);
        SetDtr(port, true);
        SetRts(port, true);
        // Recording begins after the port is opened and set up, so the trace holds the script's
        // accesses alone. The vector is set before the hook that uses it.
        Accesses = &session.Accesses;
        Bus.Trace = Record;
        const Uart& uart = *ComUart(1);
        for (const Step& step : Script()) {
            step.Do(port, line);
            // Taken without letting the line settle first, so bytes still on their way in the
            // ring, the FIFO and the shift register are compared too.
            session.Steps.push_back(Take(uart, port, line));
        }
        // Ends the trace before ClosePort, whose accesses are not part of the script.
        Bus.Trace = nullptr;
        session.Sent = line.Sent;
        session.Cycles = Bus.TransmitCycles;
        ClosePort(port);
        return session;
    }
};

TEST_P(TransmitCycle, GivesTheSameAccessesBytesTimesAndStateAsTheExactAccesses) {
    Session exact = Run(false);
    Session cycled = Run(true);
    // Shows that the run meant as the yardstick really went access by access; otherwise the test
    // would compare the cycle with itself.
    EXPECT_EQ(exact.Cycles, 0u);
    // The session is mostly steady output: the cycle must have carried most of its bytes.
    EXPECT_GT(cycled.Cycles, cycled.Sent.size() / 2);
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(exact.Steps.size(), cycled.Steps.size());
    // Each differing step is reported, and the first one named is where the runs parted.
    for (size_t i = 0; i < exact.Steps.size(); ++i)
        EXPECT_TRUE(exact.Steps[i] == cycled.Steps[i])
            << "the state differs after " << Script()[i].What << ":" << Differences(exact.Steps[i], cycled.Steps[i]);
    // Compared inside EXPECT_TRUE, which keeps thousands of binary bytes out of the failure
    // message.
    EXPECT_TRUE(exact.Sent == cycled.Sent) << "the caller received other bytes";
    ASSERT_EQ(exact.Accesses.size(), cycled.Accesses.size());
    // Stops at the first difference, since one extra or absent access shifts those after it.
    for (size_t i = 0; i < exact.Accesses.size(); ++i)
        ASSERT_TRUE(exact.Accesses[i] == cycled.Accesses[i])
            << "access " << i << ": port " << exact.Accesses[i].Port << " value " << int(exact.Accesses[i].Value)
            << (exact.Accesses[i].Write ? " written" : " read") << ", with the cycle port " << cycled.Accesses[i].Port
            << " value " << int(cycled.Accesses[i].Value) << (cycled.Accesses[i].Write ? " written" : " read");
}

const CycleCase CycleCases[] = {
    {"Uart16550A", UartType::Uart16550A},
    {"Uart16450", UartType::Uart16450},
    {"Uart16550", UartType::Uart16550},
};

INSTANTIATE_TEST_SUITE_P(Types, TransmitCycle, ::testing::ValuesIn(CycleCases),
                         [](const auto& test) { return std::string(test.param.Name); });

} // namespace
