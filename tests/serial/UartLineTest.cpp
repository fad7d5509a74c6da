/*
 * Checks how the driver turns speed and format into UART registers and back, and how it handles
 * modem control, line status and breaks. The fixture opens COM1 on a scripted line, and the tests
 * compare three views of one setting: the registers, the port record and what the line saw. Speeds
 * are divisors of 115200, cut to whole numbers, so record and hardware can differ. The divisor
 * latch shares addresses with other registers, so DLAB is set just around each access to it.
 */
#include "tests/serial/SerialFixture.h"

using namespace Uart8250;

namespace {

class UartLineTest : public SerialTest {
  protected:
    void SetUp() override {
        SerialTest::SetUp();
        // The line goes first: the UART has to be there when Open looks for it.
        line = &Line();
        port = Open();
    }
    uint16_t Divisor() {
        uint8_t lcr = Reg(port, Offset::Lcr);
        PortOut(static_cast<uint16_t>(port->Base + Offset::Lcr), static_cast<uint8_t>(lcr | Lcr::Dlab));
        uint16_t divisor = static_cast<uint16_t>(Reg(port, Offset::Dlm) << 8 | Reg(port, Offset::Dll));
        PortOut(static_cast<uint16_t>(port->Base + Offset::Lcr), lcr);
        return divisor;
    }
    ScriptedLine* line = nullptr;
    ComPort* port = nullptr;
};

struct SetLineCase {
    const char* Name;
    int32_t Baud;
    uint8_t Parity, DataBits, StopBits;
    uint16_t Divisor;
    uint8_t Lcr;
};

// The divisor is 115200 / baud cut down, so 110 gives 1047 and 76800 gives 1 instead of 1.5. In
// LCR, 7E1 is 0x02 for seven bits plus 0x18 for even parity, 0x1A. 8O2 is 0x03 + 0x04 + 0x08 =
// 0x0F, and mark parity with five bits is 0x08 + 0x20 = 0x28.
const SetLineCase SetLineCases[] = {
    {"Baud2400_8N1", 2400, 0, 8, 1, 48, 0x03},       {"Baud9600_7E1", 9600, 2, 7, 1, 12, 0x1A},
    {"Baud300_8O2", 300, 1, 8, 2, 384, 0x0F},        {"Baud110Slowest", 110, 0, 8, 1, 1047, 0x03},
    {"Baud115200Fastest", 115200, 0, 8, 1, 1, 0x03}, {"Baud76800Truncated", 76800, 0, 8, 1, 1, 0x03},
    {"MarkParity5Bits", 19200, 3, 5, 1, 6, 0x28},    {"SpaceParity6Bits", 57600, 4, 6, 1, 2, 0x39},
};

class UartSetLine : public UartLineTest, public ::testing::WithParamInterface<SetLineCase> {};

TEST_P(UartSetLine, WritesTheDivisorAndTheFormat) {
    const SetLineCase& c = GetParam();
    SetLine(port, c.Baud, c.Parity, c.DataBits, c.StopBits);
    EXPECT_EQ(CommStatus, Status::Ok);
    EXPECT_EQ(Divisor(), c.Divisor);
    EXPECT_EQ(Reg(port, Offset::Lcr), c.Lcr);
    EXPECT_EQ(line->Divisor, c.Divisor);
    // The record keeps the speed asked for, so it says 76800 while the UART really runs at 115200.
    EXPECT_EQ(port->Baud, c.Baud);
    EXPECT_EQ(port->LineControl, c.Lcr);
}

INSTANTIATE_TEST_SUITE_P(Cases, UartSetLine, ::testing::ValuesIn(SetLineCases),
                         [](const auto& test) { return std::string(test.param.Name); });

struct BadBaudCase {
    const char* Name;
    int32_t Baud;
};

const BadBaudCase BadBaudCases[] = {
    {"OneBelowSlowest", 109}, {"OneAboveFastest", 115201}, {"Fifty", 50}, {"Negative", -2400}};

class UartSetLineBadBaud : public UartLineTest, public ::testing::WithParamInterface<BadBaudCase> {};

TEST_P(UartSetLineBadBaud, ChangesNothingNotEvenTheFormat) {
    // Sets a known state first. The refused call asks for a different format as well, so a format
    // written before the speed check would show up in LCR.
    SetLine(port, 2400, 0, 8, 1);
    SetLine(port, GetParam().Baud, 2, 7, 2);
    EXPECT_EQ(CommStatus, Status::Reported(Status::BadBaud));
    EXPECT_EQ(Divisor(), 48);
    EXPECT_EQ(Reg(port, Offset::Lcr), 0x03);
    EXPECT_EQ(port->Baud, 2400);
    EXPECT_EQ(port->DataBits, 8);
}

INSTANTIATE_TEST_SUITE_P(Cases, UartSetLineBadBaud, ::testing::ValuesIn(BadBaudCases),
                         [](const auto& test) { return std::string(test.param.Name); });

// Speed 0 is no error: it leaves divisor and recorded speed alone and applies the format.
TEST_F(UartLineTest, BaudZeroChangesOnlyTheFormat) {
    SetLine(port, 2400, 0, 8, 1);
    SetLine(port, 0, 2, 7, 1);
    EXPECT_EQ(CommStatus, Status::Ok);
    EXPECT_EQ(Divisor(), 48);
    EXPECT_EQ(Reg(port, Offset::Lcr), 0x1A);
    EXPECT_EQ(port->Baud, 2400);
}

struct GetLineCase {
    const char* Name;
    uint16_t Divisor;
    uint8_t Lcr;
    int32_t Baud;
    uint8_t Parity, DataBits, StopBits;
};

// A divisor of 0 is read as 1. In 0x30 the even and stick bits are set but parity enable, 0x08, is
// not, so the parity is none. 0x0E is seven bits, two stop bits and odd parity.
const GetLineCase GetLineCases[] = {
    {"Divisor48", 48, 0x03, 2400, 0, 8, 1},
    {"DivisorZeroReadsFastest", 0, 0x03, 115200, 0, 8, 1},
    {"Even8N1FromLcr1B", 12, 0x1B, 9600, 2, 8, 1},
    {"Odd7Bits2Stop", 384, 0x0E, 300, 1, 7, 2},
    {"StickWithoutEnableIsNone", 1, 0x30, 115200, 0, 5, 1},
};

class UartGetLine : public UartLineTest, public ::testing::WithParamInterface<GetLineCase> {};

TEST_P(UartGetLine, ReadsTheLineBackFromTheUart) {
    const GetLineCase& c = GetParam();
    uint16_t lcr = static_cast<uint16_t>(port->Base + Offset::Lcr);
    PortOut(lcr, Lcr::Dlab);
    PortOut(static_cast<uint16_t>(port->Base + Offset::Dll), static_cast<uint8_t>(c.Divisor & 0xFF));
    PortOut(static_cast<uint16_t>(port->Base + Offset::Dlm), static_cast<uint8_t>(c.Divisor >> 8));
    PortOut(lcr, c.Lcr);
    int32_t baud = 0;
    // 9 is no parity code, so a result of 0 must have been written by GetLine.
    uint8_t parity = 9, dataBits = 0, stopBits = 0;
    GetLine(port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, c.Baud);
    EXPECT_EQ(parity, c.Parity);
    EXPECT_EQ(dataBits, c.DataBits);
    EXPECT_EQ(stopBits, c.StopBits);
    EXPECT_EQ(port->Baud, c.Baud);
    EXPECT_EQ(Reg(port, Offset::Lcr), c.Lcr) << "LCR is put back";
}

INSTANTIATE_TEST_SUITE_P(Cases, UartGetLine, ::testing::ValuesIn(GetLineCases),
                         [](const auto& test) { return std::string(test.param.Name); });

// The last argument picks the source: false answers from the record, true reads the UART and
// replaces the recorded speed.
TEST_F(UartLineTest, GetLineAfterATruncatedSpeedReportsTheFastest) {
    SetLine(port, 76800, 0, 8, 1);
    int32_t baud = 0;
    uint8_t parity, dataBits, stopBits;
    GetLine(port, baud, parity, dataBits, stopBits, false);
    EXPECT_EQ(baud, 76800) << "the record keeps what was asked";
    GetLine(port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, 115200);
}

// OUT2 gates the UART's interrupt line on a PC, so it stays on for as long as the port is open:
// 0x0A is OUT2 with RTS, 0x08 is OUT2 alone.
TEST_F(UartLineTest, ModemControlKeepsOut2OnWhateverTheArguments) {
    SetModemControl(port, false, true);
    EXPECT_EQ(Reg(port, Offset::Mcr), 0x0A);
    SetModemControl(port, false, false);
    EXPECT_EQ(Reg(port, Offset::Mcr), 0x08);
    EXPECT_FALSE(line->Dtr());
    bool dtr = true, rts = true;
    GetModemControl(port, dtr, rts);
    EXPECT_FALSE(dtr);
    EXPECT_FALSE(rts);
}

TEST_F(UartLineTest, ReadLineStatusReplacesTheGatheredBits) {
    // Plants old errors in the record. The call must overwrite them with the fresh register value,
    // not add to them.
    port->LineStatus = Lsr::Overrun | Lsr::Framing;
    uint8_t lsr = ReadLineStatus(port);
    EXPECT_EQ(lsr & ReportedErrors, 0);
    EXPECT_EQ(port->LineStatus, lsr);
    EXPECT_EQ(lsr & Lsr::ThrEmpty, Lsr::ThrEmpty);
}

TEST_F(UartLineTest, SendBreakHoldsTheLineAtSpaceAfterANul) {
    SetLine(port, 2400, 0, 8, 1);
    SendBreak(port);
    Settle();
    EXPECT_EQ(CommStatus, Status::Ok);
    EXPECT_EQ(line->Breaks, 1);
    // Built by count because a literal "\0" would convert to an empty string.
    EXPECT_EQ(line->Sent, std::string(1, '\0'));
    EXPECT_EQ(Reg(port, Offset::Lcr), 0x03) << "break off again";
}

TEST_F(UartLineTest, SendBreakOnAUartThatNeverEmptiesGivesUp) {
    line->SetHostRoom(0);
    // The shift register and THR fill and stay full: the host takes nothing.
    for (char c : std::string("abc"))
        PutChar(port, static_cast<uint8_t>(c));
    Settle();
    // The break needs an empty transmitter. With the host taking nothing it never comes, so the
    // call must return without setting the break bit and without touching the queue.
    SendBreak(port);
    EXPECT_EQ(line->Breaks, 0);
    EXPECT_EQ(Reg(port, Offset::Lcr) & Lcr::Break, 0);
    line->SetHostRoom(SIZE_MAX);
    DrainOutput(port, 100);
    Settle();
    EXPECT_EQ(line->Sent, "abc") << "nothing queued was lost";
}

} // namespace
