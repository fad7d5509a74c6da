/*
 * Checks the interrupt service between the UART and the port's two ring buffers: storing and
 * sending bytes, errors, and software and hardware flow control. Bytes pushed on the scripted line
 * reach the input buffer through Settle, and GetChar takes them out; PutChar feeds the UART
 * directly or through the output buffer. SetHostRoom(0) blocks the line so that output piles up.
 * Errors met by the service are kept in the port and reported by a later GetChar, so the order of
 * reads matters.
 */
#include "tests/serial/SerialFixture.h"

using namespace Uart8250;

namespace {

constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;

class UartServiceTest : public SerialTest {
  protected:
    // Has to come before Receive or any use of line, which is null until then.
    ComPort* OpenOn(UartType type = UartType::Uart16550A, uint16_t inSize = 1000, uint16_t outSize = 1000) {
        line = &Line(1, type);
        return Open(1, inSize, outSize);
    }
    void Send(ComPort* port, const std::string& text) {
        for (char c : text)
            PutChar(port, static_cast<uint8_t>(c));
    }
    // Pushes the caller's bytes and lets them arrive.
    void Receive(const std::string& bytes) {
        line->Push(bytes);
        // Runs until the UART has taken all the bytes, however many rounds that needs. The Settle
        // after it lets the last interrupts and any flow character they cause go through.
        while (line->PendingInput() > 0)
            Settle(1);
        Settle();
    }
    ScriptedLine* line = nullptr;
};

// 0xFF can also be a real byte, so callers must look at CommStatus to tell an empty buffer from
// data.
TEST_F(UartServiceTest, GetCharOnAnEmptyBufferGivesFFAnd2922) {
    ComPort* port = OpenOn();
    uint8_t byte = 0;
    GetChar(port, byte);
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(CommStatus, Status::NotEnoughInput);
    PeekChar(port, byte, 1);
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(CommStatus, Status::NotEnoughInput);
}

// Eleven bytes meet room for ten, so the X is lost. The next GetChar still delivers its byte but
// reports BufferFull and clears the count, and the read after that is Ok again.
TEST_F(UartServiceTest, AFullInputBufferDropsAndCountsTheRest) {
    ComPort* port = OpenOn(UartType::Uart16550A, 10);
    Receive("0123456789X");
    EXPECT_EQ(port->InCount, 10);
    EXPECT_EQ(port->RxOverflows, 1);
    uint8_t byte = 0;
    GetChar(port, byte);
    EXPECT_EQ(byte, '0');
    EXPECT_EQ(CommStatus, Status::Reported(Status::BufferFull));
    EXPECT_EQ(port->RxOverflows, 0);
    EXPECT_EQ(TakeInput(port), "123456789");
    EXPECT_EQ(CommStatus, Status::Ok);
}

TEST_F(UartServiceTest, LineErrorsAreReportedOnceOverrunFirst) {
    ComPort* port = OpenOn(UartType::Uart16450);
    // The 16450 has no FIFO. With interrupts off the service cannot fetch 'a' before 'b' arrives,
    // which forces the overrun.
    bool flag = DisableInterrupts();
    line->PushForced("ab"); // the second byte overruns the first
    RestoreInterrupts(flag);
    Settle();
    line->PushWithErrors('c', Lsr::Framing);
    Settle();
    ASSERT_EQ(port->InCount, 2);
    EXPECT_EQ(port->LineStatus & ReportedErrors, Lsr::Overrun | Lsr::Framing);
    uint8_t byte = 0;
    GetChar(port, byte);
    // One read reports the overrun and clears both bits, so the framing error never gets a report
    // of its own.
    EXPECT_EQ(CommStatus, Status::Reported(Status::Overrun));
    EXPECT_EQ(port->LineStatus & ReportedErrors, 0);
    GetChar(port, byte);
    EXPECT_EQ(byte, 'c');
    EXPECT_EQ(CommStatus, Status::Ok);
}

TEST_F(UartServiceTest, PutCharOnAnIdleTransmitterWritesThrAtOnce) {
    ComPort* port = OpenOn();
    PutChar(port, 'A');
    // The byte went straight to the UART and never entered the buffer.
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_EQ(line->Sent, "A");
    Settle();
    // The transmitter-empty interrupt that found nothing more switched itself off.
    EXPECT_FALSE(port->TxIntOn);
    EXPECT_TRUE(port->TxIdle);
    // Just the receiving interrupts are left on; the next PutChar finds the transmitter idle and
    // writes directly again.
    EXPECT_EQ(Reg(port, Offset::Ier), ReceivingInterrupts);
}

TEST_F(UartServiceTest, AFullOutputBufferRefusesTheByte) {
    ComPort* port = OpenOn(UartType::Uart16550A, 1000, 10);
    line->SetHostRoom(0);
    // Twenty bytes are more than the UART takes on a blocked line plus the ten buffer places. The
    // status checked is that of the last byte refused.
    Send(port, std::string(20, 'x'));
    EXPECT_EQ(CommStatus, Status::Reported(Status::BufferFull));
    EXPECT_EQ(port->OutCount, 10);
    EXPECT_FALSE(TransmitReady(port));
}

struct FlowCharCase {
    const char* Name;
    uint8_t Mode;
    bool Obeyed;
};

const FlowCharCase FlowCharCases[] = {
    {"ObeyedWithMode2", SoftwareFlow::ObeyXonXoff, true},
    {"DataWithoutMode2", SoftwareFlow::SendXonXoff, false},
};

class UartSoftwareFlowIn : public UartServiceTest, public ::testing::WithParamInterface<FlowCharCase> {};

// Where XOFF and XON are obeyed, they steer the output and never reach the input buffer. In the
// other mode both arrive as plain data and the output runs on.
TEST_P(UartSoftwareFlowIn, XoffStopsAndXonRestartsOutput) {
    ComPort* port = OpenOn();
    SetSoftwareFlow(port, true, 500, 100, GetParam().Mode);
    ASSERT_EQ(CommStatus, Status::Ok);
    Receive(std::string(1, Xoff));
    Send(port, "abc");
    Settle();
    if (GetParam().Obeyed) {
        EXPECT_EQ(line->Sent, "");
        EXPECT_EQ(SoftwareFlowState(port), FlowState::StoppedByRemote);
        EXPECT_FALSE(CharReady(port));
    } else {
        EXPECT_EQ(line->Sent, "abc");
    }
    Receive(std::string(1, Xon));
    Settle();
    EXPECT_EQ(line->Sent, "abc");
    if (GetParam().Obeyed)
        EXPECT_EQ(TakeInput(port), "");
    else
        EXPECT_EQ(TakeInput(port), (std::string{Xoff, Xon}));
}

INSTANTIATE_TEST_SUITE_P(Cases, UartSoftwareFlowIn, ::testing::ValuesIn(FlowCharCases),
                         [](const auto& test) { return std::string(test.param.Name); });

// The limits are strict on both sides: 100 bytes stay silent and the 101st sends XOFF, while
// reading down to 50 does nothing and 49 sends XON.
TEST_F(UartServiceTest, XoffGoesOutAtTheLevelAndXonBelowTheLowLevel) {
    ComPort* port = OpenOn();
    SetSoftwareFlow(port, true, 100, 50, SoftwareFlow::SendXonXoff);
    Receive(std::string(100, 'x'));
    EXPECT_EQ(line->Sent, "");
    Receive("y");
    EXPECT_EQ(line->Sent, std::string(1, Xoff));
    EXPECT_EQ(port->InCount, 101) << "the byte that sent XOFF is still stored";
    EXPECT_EQ(SoftwareFlowState(port), FlowState::HoldingRemote);
    uint8_t byte = 0;
    while (port->InCount > 50)
        GetChar(port, byte);
    EXPECT_EQ(line->Sent, std::string(1, Xoff));
    GetChar(port, byte);
    Settle();
    EXPECT_EQ(line->Sent, std::string({Xoff, Xon}));
    EXPECT_EQ(SoftwareFlowState(port), FlowState::Running);
}

// As a signed 16-bit number 40000 is -25536, so a signed compare would send XOFF with the buffer
// almost empty. The 'y' brings the count to the level and the 'z' goes past it.
TEST_F(UartServiceTest, LevelsAboveThirtyTwoThousandCompareUnsigned) {
    ComPort* port = OpenOn(UartType::Uart16550A, 50000);
    SetSoftwareFlow(port, true, 40000, 30000, SoftwareFlow::SendXonXoff);
    ASSERT_EQ(CommStatus, Status::Ok);
    Receive(std::string(39999, 'x'));
    EXPECT_EQ(port->InCount, 39999);
    EXPECT_EQ(line->Sent, "");
    Receive("yz");
    EXPECT_EQ(line->Sent, std::string(1, Xoff));
}

TEST_F(UartServiceTest, CtsLowStopsOutputUntilItComesBack) {
    ComPort* port = OpenOn();
    SetHardwareFlow(port, true, 900, 100, HardwareFlow::SendOnCts);
    ASSERT_EQ(CommStatus, Status::Ok);
    EXPECT_EQ(HardwareFlowState(port), FlowState::Running);
    line->SetModemInputs(false, true, false);
    // Without this the service would not yet know that CTS is low, and the first byte would go
    // out.
    Settle();
    Send(port, "go");
    Settle();
    EXPECT_EQ(line->Sent, "");
    EXPECT_EQ(HardwareFlowState(port), FlowState::StoppedByRemote);
    line->SetModemInputs(true, true, false);
    Settle();
    EXPECT_EQ(line->Sent, "go");
    EXPECT_EQ(HardwareFlowState(port), FlowState::Running);
}

TEST_F(UartServiceTest, RtsHoldsTheRemoteAtTheHighLevelAndReleasesBelowTheLow) {
    ComPort* port = OpenOn();
    // RTS is raised first so that its fall at the 21st byte can be seen.
    SetModemControl(port, true, true);
    SetHardwareFlow(port, true, 20, 10, HardwareFlow::FlowOnRts);
    Receive(std::string(20, 'x'));
    EXPECT_TRUE(line->Rts());
    Receive("y");
    EXPECT_FALSE(line->Rts());
    EXPECT_EQ(HardwareFlowState(port), FlowState::HoldingRemote);
    uint8_t byte = 0;
    // Stops at nine bytes, the first count below the low level. GetChar itself raises RTS then,
    // with no Settle in between.
    while (port->InCount >= 10)
        GetChar(port, byte);
    EXPECT_TRUE(line->Rts());
    EXPECT_EQ(HardwareFlowState(port), FlowState::Running);
}

struct FlowLevelCase {
    const char* Name;
    uint16_t High, Low, Flags;
    uint16_t Status;
};

// The buffer holds 1000 bytes, so 1001 is refused as a high level and 1000 is accepted. The low
// level must be at least 10 and not above the high one.
const FlowLevelCase FlowLevelCases[] = {
    {"FlagsZero", 500, 100, 0, Status::Reported(Status::NoFlowFlags)},
    {"HighAboveTheBuffer", 1001, 100, HardwareFlow::SendOnCts, Status::Reported(Status::BadSize)},
    {"LowBelowTen", 500, 9, HardwareFlow::SendOnCts, Status::Reported(Status::BadSize)},
    {"LowAboveHigh", 500, 501, HardwareFlow::SendOnCts, Status::Reported(Status::BadSize)},
    {"HighIsTheBufferSize", 1000, 10, HardwareFlow::SendOnCts, Status::Ok},
};

class UartHardwareFlowLevels : public UartServiceTest, public ::testing::WithParamInterface<FlowLevelCase> {};

TEST_P(UartHardwareFlowLevels, AreChecked) {
    ComPort* port = OpenOn();
    SetHardwareFlow(port, true, GetParam().High, GetParam().Low, GetParam().Flags);
    EXPECT_EQ(CommStatus, GetParam().Status);
    // A refused call must leave flow control off, not half set.
    EXPECT_EQ(HardwareFlowState(port), GetParam().Status == Status::Ok ? FlowState::Running : FlowState::Off);
}

INSTANTIATE_TEST_SUITE_P(Cases, UartHardwareFlowLevels, ::testing::ValuesIn(FlowLevelCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(UartServiceTest, PeekCharLooksAheadWithoutTaking) {
    ComPort* port = OpenOn(UartType::Uart16550A, 10);
    Receive("abcdefgh");
    uint8_t skipped = 0;
    for (int i = 0; i < 6; ++i)
        GetChar(port, skipped);
    // Two of the ten places behind 'h' are free, so 'i' and 'j' fill them and 'k' and 'l' go to
    // the front.
    Receive("ijkl"); // wraps round the end of the buffer
    uint8_t byte = 0;
    // The position counts from 1 for the next byte. With six waiting, 6 is the last and 7 fails,
    // while 0 is taken as 1.
    PeekChar(port, byte, 1);
    EXPECT_EQ(byte, 'g');
    PeekChar(port, byte, 6);
    EXPECT_EQ(byte, 'l');
    EXPECT_EQ(CommStatus, Status::Ok);
    PeekChar(port, byte, 7);
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(CommStatus, Status::NotEnoughInput);
    PeekChar(port, byte, 0);
    EXPECT_EQ(byte, 'g');
    EXPECT_EQ(TakeInput(port), "ghijkl");
}

// The flush empties the input without a GetChar that could release the caller, so it has to queue
// the XON itself or the caller would stay stopped. XoffSent drops at once, though the XON still
// waits behind "abcd".
TEST_F(UartServiceTest, FlushingTheInputWhileHoldingQueuesXonBehindTheOutput) {
    ComPort* port = OpenOn();
    SetSoftwareFlow(port, true, 10, 10, SoftwareFlow::SendXonXoff);
    Receive(std::string(11, 'x'));
    ASSERT_EQ(line->Sent, std::string(1, Xoff));
    line->SetHostRoom(0);
    Send(port, "abcd");
    Settle();
    FlushBuffers(port, true, false);
    EXPECT_EQ(port->InCount, 0);
    EXPECT_FALSE(port->XoffSent);
    line->SetHostRoom(SIZE_MAX);
    DrainOutput(port, 100);
    Settle();
    EXPECT_EQ(line->Sent, std::string(1, Xoff) + "abcd" + Xon);
}

TEST_F(UartServiceTest, FlushingTheOutputDropsWhatWaits) {
    ComPort* port = OpenOn();
    line->SetHostRoom(0);
    Send(port, "abcdef");
    Settle();
    // Bytes already in the UART are out of the buffer's reach, so the test looks at the buffer and
    // not at what was sent.
    FlushBuffers(port, false, true);
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_EQ(port->OutHead, port->OutTail);
}

TEST_F(UartServiceTest, EqualFlowCharactersOnlyResume) {
    ComPort* port = OpenOn();
    SetSoftwareFlow(port, true, 500, 100, SoftwareFlow::ObeyXonXoff);
    Receive(std::string(1, Xoff));
    Send(port, "go");
    Settle();
    ASSERT_EQ(line->Sent, "");
    // One character cannot mean both stop and go, so the pair is not stored, yet the true argument
    // still restarts the stopped output.
    SetFlowChars(port, 'Q', 'Q', true);
    Settle();
    EXPECT_EQ(line->Sent, "go");
    EXPECT_EQ(port->XonChar, Xon);
    EXPECT_EQ(port->XoffChar, Xoff);
    SetFlowChars(port, 'Q', 'S', false);
    EXPECT_EQ(port->XonChar, 'Q');
    EXPECT_EQ(port->XoffChar, 'S');
}

TEST_F(UartServiceTest, BufferStatusCountsBothWays) {
    ComPort* port = OpenOn(UartType::Uart16550A, 100, 50);
    line->SetHostRoom(0);
    Send(port, std::string(12, 'o'));
    Receive("iii");
    uint16_t inFree, outFree, inUsed, outUsed;
    BufferStatus(port, inFree, outFree, inUsed, outUsed);
    EXPECT_EQ(inUsed, 3);
    EXPECT_EQ(inFree, 97);
    // Part of the twelve bytes has moved on into the UART, so the test fixes the sum and not the
    // used count.
    EXPECT_EQ(outUsed + outFree, 50);
    EXPECT_EQ(OutBufferFree(port), outFree);
    EXPECT_GT(outUsed, 0);
}

} // namespace
