#include "platform/core/Pic.h"
#include "platform/core/Bus.h"
#include "platform/core/Idle.h"
#include "platform/devices/SerialHardware.h"
#include "platform/lines/LineScripted.h"
#include "tests/hardware/UartPorts.h"
#include "tests/support/VirtualPc.h"

#include <string>
#include <vector>

namespace {

using namespace UartRegs;

using namespace PicPorts;
constexpr uint8_t ReadIrr = 0x0A, ReadIsr = 0x0B;

std::vector<uint8_t> Taken;

class PicTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        Taken.clear();
        // Interrupts stay off while a test arranges requests, so that it decides when they are taken.
        Bus.InterruptFlag = false;
    }
    static void Unmask(int irq) {
        uint16_t port = irq < 8 ? PrimaryMask : SecondaryMask;
        PortOut(port, static_cast<uint8_t>(PortIn(port) & ~(1 << (irq % 8))));
    }
    static std::vector<uint8_t> TakeAll() {
        std::vector<uint8_t> vectors;
        uint8_t v = 0;
        while (PicTakeInterrupt(v))
            vectors.push_back(v);
        return vectors;
    }
};

TEST_F(PicTest, PowerOnStateIsWhatTheBiosLeaves) {
    // The serial IRQs 3 and 4 are masked until a driver opens its port; the cascade is open.
    uint8_t primary = PortIn(PrimaryMask);
    EXPECT_TRUE(primary & 0x18);
    EXPECT_FALSE(primary & 0x04);
    SetIrqLine(4, true);
    uint8_t vector = 0;
    EXPECT_FALSE(PicTakeInterrupt(vector)) << "a masked request does not reach the CPU";
}

// The registers of the controller that serves an IRQ, as a handler reads them.
uint8_t ReadRegister(int irq, uint8_t which) {
    uint16_t port = irq < 8 ? PrimaryCommand : SecondaryCommand;
    PortOut(port, which);
    return PortIn(port);
}

// IMR gates only the request to the CPU: an edge on a masked line is latched in IRR and served once the line is
// unmasked, on either controller.
TEST_F(PicTest, AnEdgeOnAMaskedLineIsLatchedAndServedOnceUnmasked) {
    struct MaskedCase {
        int Irq;
        uint8_t Vector;
    };
    const MaskedCase cases[] = {{4, 0x0C}, {3, 0x0B}, {11, 0x73}};
    for (const MaskedCase& c : cases) {
        SCOPED_TRACE(c.Irq);
        ResetEverything();
        Bus.InterruptFlag = false;
        uint8_t bit = static_cast<uint8_t>(1 << (c.Irq % 8));
        SetIrqLine(c.Irq, true);
        EXPECT_TRUE(TakeAll().empty()) << "masked";
        EXPECT_EQ(ReadRegister(c.Irq, ReadIrr) & bit, bit) << "latched in IRR";
        Unmask(c.Irq);
        EXPECT_EQ(TakeAll(), std::vector<uint8_t>{c.Vector});
        EXPECT_EQ(ReadRegister(c.Irq, ReadIsr), bit);
        EXPECT_EQ(ReadRegister(c.Irq, ReadIrr) & bit, 0) << "the acknowledge took the request";
    }
}

// A request whose line falls again before the CPU acknowledges it is gone when the chip freezes its requests:
// the controller that signalled answers with its IR7 vector and marks nothing in service there, so the handler
// of IR7 can tell it from a real request; the line's own vector is never run for it.
TEST_F(PicTest, ARequestWhoseLineFellBeforeTheAcknowledgeIsASpuriousIr7) {
    struct SpuriousCase {
        const char* Name;
        int Irq;
        bool Masked; // the edge came while the line was masked, and the line fell before the unmask
        uint8_t Vector;
        uint8_t PrimaryIsr, SecondaryIsr; // in service after the acknowledge
    };
    const SpuriousCase cases[] = {
        {"primary", 4, false, 0x0F, 0x00, 0x00},
        {"primary, edge while masked", 4, true, 0x0F, 0x00, 0x00},
        // The secondary's own request is latched; at the acknowledge the primary serves the cascade as ever and
        // the secondary answers with its IR7, so only the cascade goes in service.
        {"secondary", 11, false, 0x77, 0x04, 0x00},
        {"secondary, edge while masked", 11, true, 0x77, 0x04, 0x00},
    };
    for (const SpuriousCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetEverything();
        Bus.InterruptFlag = false;
        if (!c.Masked) Unmask(c.Irq);
        SetIrqLine(c.Irq, true);
        SetIrqLine(c.Irq, false);
        if (c.Masked) Unmask(c.Irq);
        EXPECT_EQ(TakeAll(), std::vector<uint8_t>{c.Vector});
        EXPECT_EQ(ReadRegister(0, ReadIsr), c.PrimaryIsr);
        EXPECT_EQ(ReadRegister(8, ReadIsr), c.SecondaryIsr);
        // The request is spent: the line must rise again to request anew, and then gives its own vector.
        PortOut(PrimaryCommand, NonSpecificEoi);
        EXPECT_TRUE(TakeAll().empty());
        SetIrqLine(c.Irq, true);
        EXPECT_EQ(TakeAll(), std::vector<uint8_t>{static_cast<uint8_t>(c.Irq < 8 ? 0x08 + c.Irq : 0x70 + c.Irq - 8)});
    }
}

TEST_F(PicTest, HigherPriorityFirstAndInServiceBlocksLower) {
    Unmask(3);
    Unmask(4);
    SetIrqLine(4, true);
    SetIrqLine(3, true);
    uint8_t v = 0;
    ASSERT_TRUE(PicTakeInterrupt(v));
    EXPECT_EQ(v, 0x0B) << "IRQ 3 outranks IRQ 4";
    EXPECT_FALSE(PicTakeInterrupt(v)) << "IRQ 3 in service blocks IRQ 4";
    PortOut(PrimaryCommand, ReadIsr);
    EXPECT_EQ(PortIn(PrimaryCommand), 0x08);
    PortOut(PrimaryCommand, ReadIrr);
    EXPECT_EQ(PortIn(PrimaryCommand), 0x10);
    PortOut(PrimaryCommand, NonSpecificEoi);
    ASSERT_TRUE(PicTakeInterrupt(v));
    EXPECT_EQ(v, 0x0C);
}

TEST_F(PicTest, ALineThatStaysHighRequestsOnlyOnce) {
    Unmask(4);
    SetIrqLine(4, true);
    EXPECT_EQ(TakeAll(), std::vector<uint8_t>{0x0C});
    PortOut(PrimaryCommand, NonSpecificEoi);
    EXPECT_TRUE(TakeAll().empty()) << "no new edge, no new request";
    SetIrqLine(4, false);
    SetIrqLine(4, true);
    EXPECT_EQ(TakeAll(), std::vector<uint8_t>{0x0C});
}

TEST_F(PicTest, SecondaryRequestsThroughTheCascadeAndNeedsBothEois) {
    Unmask(10);
    SetIrqLine(10, true);
    EXPECT_EQ(TakeAll(), std::vector<uint8_t>{0x72});
    PortOut(SecondaryCommand, ReadIsr);
    EXPECT_EQ(PortIn(SecondaryCommand), 0x04);
    SetIrqLine(10, false);
    SetIrqLine(10, true);
    PortOut(SecondaryCommand, NonSpecificEoi);
    EXPECT_TRUE(TakeAll().empty()) << "IRQ 2 is still in service at the primary";
    PortOut(PrimaryCommand, NonSpecificEoi);
    EXPECT_EQ(TakeAll(), std::vector<uint8_t>{0x72});
}

// A driver's handler on a secondary IRQ: it takes every byte the UART received and hands it the next byte to send
// at each transmitter-empty cause, until the UART has no cause left, then ends the interrupt at the secondary and
// at the primary, as the cascade needs.
UartPorts HandlerPort{0x3F8};
std::string Received, ToSend;
size_t SentCount = 0;

void ServeSecondaryIrq() {
    for (;;) {
        uint8_t iir = HandlerPort.In(Offset::Iir);
        if (iir & Iir::NoInterrupt) break;
        if ((iir & Iir::CauseMask) == Iir::ThrEmpty) {
            if (SentCount < ToSend.size())
                HandlerPort.Out(Offset::Thr, static_cast<uint8_t>(ToSend[SentCount++]));
            else
                HandlerPort.Out(Offset::Ier, Ier::ReceivedData);
        }
        while (HandlerPort.In(Offset::Lsr) & Lsr::DataReady)
            Received.push_back(static_cast<char>(HandlerPort.In(Offset::Rbr)));
    }
    Taken.push_back(1);
    PortOut(SecondaryCommand, NonSpecificEoi);
    PortOut(PrimaryCommand, NonSpecificEoi);
}

// Every interrupt after the first EOI pair is served as the first was, on each of IRQ 8 to 15 and with each UART:
// a byte received, and a burst sent a byte per transmitter-empty interrupt. While the handler sends, each byte it
// writes leaves at once and raises the line again inside the handler's own service; its next look at IIR takes
// that cause and the line falls before the EOIs, leaving nothing for the controller to request.
TEST_F(PicTest, RepeatedInterruptsOnTheSecondaryAreEachServed) {
    constexpr const char* TypeOptions[] = {"8250b", "16450", "16550", "16550a"};
    for (int irq = 8; irq <= 15; ++irq) {
        for (const char* type : TypeOptions) {
            SCOPED_TRACE(std::string("IRQ ") + std::to_string(irq) + ", " + type);
            ResetEverything();
            Taken.clear();
            Received.clear();
            std::string error;
            ASSERT_TRUE(
                ConfigureComPort(1, std::string("scripted,type=") + type + ",irq=" + std::to_string(irq), error))
                << error;
            ScriptedLine& line = *ScriptedLineOf(1);
            SetVector(static_cast<uint8_t>(0x70 + irq - 8), ServeSecondaryIrq);
            Unmask(irq);
            HandlerPort.Out(Offset::Mcr, Mcr::Out2 | Mcr::Dtr | Mcr::Rts);
            HandlerPort.Out(Offset::Ier, Ier::ReceivedData);
            RestoreInterrupts(true);
            const std::string bytes = "ABC";
            for (size_t i = 0; i < bytes.size(); ++i) {
                line.Push(bytes.substr(i, 1));
                for (int round = 0; round < 8 && Received.size() <= i; ++round)
                    ServiceHost(0);
                EXPECT_EQ(Received, bytes.substr(0, i + 1)) << "after byte " << i + 1;
                ToSend = "burst" + std::to_string(i);
                SentCount = 0;
                HandlerPort.Out(Offset::Ier, Ier::ReceivedData | Ier::ThrEmpty);
                for (int round = 0; round < 8; ++round)
                    ServiceHost(0);
                EXPECT_EQ(line.TakeSent(), ToSend);
            }
            EXPECT_EQ(ReadRegister(0, ReadIsr), 0) << "nothing left in service at the primary";
            EXPECT_EQ(ReadRegister(8, ReadIsr), 0) << "nothing left in service at the secondary";
        }
    }
}

// A request whose line rose and fell again while its own input was in service never reached the INT output: at
// the EOI there is nothing to request, on either controller, and no spurious IR7 follows.
TEST_F(PicTest, ARequestThatCameAndWentDuringItsServiceIsGoneAtTheEoi) {
    struct BlockedCase {
        int Irq;
        uint8_t Vector;
    };
    const BlockedCase cases[] = {{4, 0x0C}, {10, 0x72}};
    for (const BlockedCase& c : cases) {
        SCOPED_TRACE(c.Irq);
        ResetEverything();
        Bus.InterruptFlag = false;
        Unmask(c.Irq);
        SetIrqLine(c.Irq, true);
        EXPECT_EQ(TakeAll(), std::vector<uint8_t>{c.Vector});
        SetIrqLine(c.Irq, false);
        SetIrqLine(c.Irq, true);
        SetIrqLine(c.Irq, false);
        if (c.Irq >= 8) PortOut(SecondaryCommand, NonSpecificEoi);
        PortOut(PrimaryCommand, NonSpecificEoi);
        EXPECT_TRUE(TakeAll().empty());
        SetIrqLine(c.Irq, true);
        EXPECT_EQ(TakeAll(), std::vector<uint8_t>{c.Vector}) << "the next edge requests as ever";
    }
}

// A request still latched on the secondary when the handler's two EOIs come, one the handler did not serve, is
// requested anew through IR2 once both controllers are free again, whichever of them ends its interrupt last.
TEST_F(PicTest, ARequestLatchedOnTheSecondaryIsRaisedAgainAfterBothEois) {
    struct EoiOrder {
        const char* Name;
        uint16_t First, Second;
    };
    const EoiOrder orders[] = {{"secondary first", SecondaryCommand, PrimaryCommand},
                               {"primary first", PrimaryCommand, SecondaryCommand}};
    for (const EoiOrder& order : orders) {
        SCOPED_TRACE(order.Name);
        ResetEverything();
        Bus.InterruptFlag = false;
        Unmask(10);
        Unmask(11);
        SetIrqLine(10, true);
        EXPECT_EQ(TakeAll(), std::vector<uint8_t>{0x72});
        SetIrqLine(11, true); // lower in priority than IRQ 10 in service: it waits in the secondary's IRR
        EXPECT_TRUE(TakeAll().empty());
        PortOut(order.First, NonSpecificEoi);
        PortOut(order.Second, NonSpecificEoi);
        EXPECT_EQ(TakeAll(), std::vector<uint8_t>{0x73});
    }
}

TEST_F(PicTest, ReinitialisationMovesTheVectorBase) {
    PortOut(PrimaryCommand, 0x11); // ICW1: edge, cascade, ICW4 needed
    PortOut(PrimaryMask, 0x50);    // ICW2
    PortOut(PrimaryMask, 0x04);    // ICW3
    PortOut(PrimaryMask, 0x01);    // ICW4: 8086 mode
    EXPECT_EQ(PortIn(PrimaryMask), 0x00) << "initialisation clears the mask";
    SetIrqLine(3, true);
    EXPECT_EQ(TakeAll(), std::vector<uint8_t>{0x53});
}

void ServeWithoutClearing() {
    Taken.push_back(1);
    PortOut(PrimaryCommand, NonSpecificEoi);
}

TEST_F(PicTest, ASecondCauseIsLostUntilIerIsRewritten) {
    // Two causes pending in the UART keep its line high through the handler's EOI: the controller sees no new
    // edge, so the second cause waits until the line falls and rises again, which rewriting IER does.
    ScriptedLine& line = AttachScriptedLine(1, UartType::Uart16450);
    UartPorts com{0x3F8};
    SetVector(0x0C, ServeWithoutClearing);
    Unmask(4);
    com.Out(Offset::Mcr, Mcr::Out2 | Mcr::Dtr | Mcr::Rts);
    com.Out(Offset::Ier, Ier::ReceivedData | Ier::ModemStatus);
    line.Push("A");
    line.SetModemInputs(false, true, false);
    RestoreInterrupts(true);
    EXPECT_EQ(Taken.size(), 1u);
    com.In(Offset::Rbr); // the received-data cause goes; the modem-status cause keeps the line high
    EXPECT_EQ(Taken.size(), 1u) << "the still-high line made no new request";
    uint8_t ier = com.In(Offset::Ier);
    com.Out(Offset::Ier, 0);
    com.Out(Offset::Ier, ier);
    EXPECT_EQ(Taken.size(), 2u);
}

} // namespace
