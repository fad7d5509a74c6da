// Bytes both ways at full speed with an interrupt made pending at every point where the CPU could take one: the
// main line's interrupt-free sections are the only thing that keeps the ring buffers whole.
#include "platform/devices/Uart.h"
#include "tests/serial/SerialFixture.h"

#include <string>

namespace {

// Every device access on the bus first hands the UART another of the caller's bytes (as far as its receiver has
// room and the driver keeps RTS up, as a caller's modem would), so that a received-data cause is pending at the
// next point the CPU looks.
struct Stress {
    IoClaim Original[BusState::MaxClaims];
    Uart* Target = nullptr;
    std::string Incoming;
    size_t Delivered = 0;
    ComPort* Port = nullptr;
    uint64_t Checks = 0;
    bool Broken = false;
};
Stress Storm;

bool RingWhole(uint16_t count, uint16_t size, const uint8_t* head, const uint8_t* tail, const uint8_t* buf) {
    if (count > size) return false;
    long distance = (head - buf) - (tail - buf);
    if (distance < 0) distance += size;
    return distance == count % size;
}

void CheckRings() {
    ComPort* p = Storm.Port;
    if (!p) return;
    ++Storm.Checks;
    if (!RingWhole(p->InCount, p->InSize, p->InHead, p->InTail, p->InBuf) ||
        !RingWhole(p->OutCount, p->OutSize, p->OutHead, p->OutTail, p->OutBuf))
        Storm.Broken = true;
}

void Inject() {
    CheckRings();
    if (Storm.Delivered < Storm.Incoming.size() && (Storm.Target->Mcr & UartRegs::Mcr::Rts) &&
        UartReceiveRoom(*Storm.Target) > 0)
        UartReceive(*Storm.Target, static_cast<uint8_t>(Storm.Incoming[Storm.Delivered++]));
}

template <int I> uint8_t StressRead(void* device, uint16_t offset) {
    Inject();
    return Storm.Original[I].Read(device, offset);
}
template <int I> void StressWrite(void* device, uint16_t offset, uint8_t value) {
    Inject();
    Storm.Original[I].Write(device, offset, value);
}

template <int... I> void WrapClaims(std::integer_sequence<int, I...>) {
    // A whole transmit cycle in one step would pass by the points this wraps: every byte goes the exact way.
    ((I < Bus.ClaimCount ? (Storm.Original[I] = Bus.Claims[I], Bus.Claims[I].Read = StressRead<I>,
                            Bus.Claims[I].Write = StressWrite<I>, Bus.Claims[I].TransmitSteady = nullptr, 0)
                         : 0),
     ...);
}

std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * seed + i / 251) & 0xFF);
    return s;
}

struct StressCase {
    const char* Name;
    UartType Type;
    uint16_t InSize, OutSize;
    uint16_t HoldLevel, ReleaseLevel; // RTS flow control: room is left for the bytes already in the UART
};

const StressCase StressCases[] = {
    {"Uart16550AWithTheDoorsBuffers", UartType::Uart16550A, 1000, 1000, 900, 100},
    {"Uart16450", UartType::Uart16450, 1000, 1000, 990, 500},
    {"Uart8250BWithoutIerRewrite", UartType::Uart8250B, 1000, 1000, 990, 500},
    {"SmallBuffersWrapConstantly", UartType::Uart16450, 32, 10, 20, 10},
};

class UartStress : public SerialTest, public ::testing::WithParamInterface<StressCase> {
  protected:
    void TearDown() override {
        Storm.Port = nullptr;
        SerialTest::TearDown();
    }
};

TEST_P(UartStress, EveryByteArrivesOnceAndInOrderBothWays) {
    constexpr size_t Bytes = 20000;
    const StressCase& c = GetParam();
    ScriptedLine& line = Line(1, c.Type);
    ComPort* port = Open(1, c.InSize, c.OutSize);
    SetModemControl(port, true, true);
    SetHardwareFlow(port, true, c.HoldLevel, c.ReleaseLevel, HardwareFlow::FlowOnRts);
    ASSERT_EQ(CommStatus, Status::Ok);
    Storm = Stress{};
    Storm.Target = ComUart(1);
    Storm.Incoming = Pattern(Bytes, 7);
    Storm.Port = port;
    WrapClaims(std::make_integer_sequence<int, BusState::MaxClaims>{});

    const std::string outgoing = Pattern(Bytes, 13);
    std::string received;
    size_t queued = 0;
    int quietRounds = 0;
    while ((received.size() < Bytes || line.Sent.size() < Bytes) && quietRounds < 1000) {
        bool moved = false;
        if (queued < Bytes && OutBufferFree(port) > 0) {
            PutChar(port, static_cast<uint8_t>(outgoing[queued++]));
            EXPECT_EQ(CommStatus, Status::Ok);
            moved = true;
        }
        if (CharReady(port)) {
            uint8_t byte = 0;
            GetChar(port, byte);
            EXPECT_EQ(CommStatus, Status::Ok);
            received.push_back(static_cast<char>(byte));
            moved = true;
        }
        CheckRings();
        if (!moved) {
            ServiceHost(0);
            ++quietRounds;
        } else {
            quietRounds = 0;
        }
        ASSERT_FALSE(Storm.Broken) << "a count left its ring after " << received.size() << " bytes in";
    }
    EXPECT_EQ(received.size(), Bytes);
    EXPECT_TRUE(received == Storm.Incoming) << "the caller's bytes arrived changed or out of order";
    EXPECT_EQ(line.Sent.size(), Bytes);
    EXPECT_TRUE(line.Sent == outgoing) << "the door's bytes left changed or out of order";
    EXPECT_EQ(port->RxOverflows, 0);
    EXPECT_EQ(port->LineStatus & UartRegs::Lsr::Overrun, 0);
    EXPECT_GT(Storm.Checks, 4 * Bytes);
    EXPECT_GE(Bus.InterruptsTaken, Bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, UartStress, ::testing::ValuesIn(StressCases),
                         [](const auto& test) { return std::string(test.param.Name); });

} // namespace
