#include "platform/core/Pic.h"

#include "platform/core/Bus.h"

PicState Pics;

namespace {

constexpr uint16_t PrimaryPorts = PicPorts::PrimaryCommand, SecondaryPorts = PicPorts::SecondaryCommand;
constexpr uint16_t CommandPort = 0, DataPort = 1;

// Command port bits. ICW1 is told from the OCWs by bit 4; OCW3 by bits 4-3 = 01.
constexpr uint8_t Icw1Flag = 0x10, Icw1NeedIcw4 = 0x01, Icw1Single = 0x02;
constexpr uint8_t Ocw3Mask = 0x18, Ocw3Flag = 0x08, Ocw3ReadRegister = 0x02, Ocw3ReadIsr = 0x01;
constexpr uint8_t Ocw2CommandShift = 5, Ocw2LevelMask = 0x07;
constexpr uint8_t Icw2VectorMask = 0xF8, Icw4AutoEoi = 0x02;

// OCW2 commands (bits 7-5).
enum class Ocw2 : uint8_t {
    RotateAutoEoiClear = 0,
    NonSpecificEoi = 1,
    NoOperation = 2,
    SpecificEoi = 3,
    RotateAutoEoiSet = 4,
    RotateNonSpecificEoi = 5,
    SetPriority = 6,
    RotateSpecificEoi = 7,
};

// What the BIOS leaves after its power-on self test: the timer, the keyboard, the cascade and the diskette
// unmasked on the primary; the real-time clock, the redirected IRQ 2, the coprocessor and the hard disk on the
// secondary. The serial ports stay masked until their driver opens them.
constexpr uint8_t BiosPrimaryMask = 0xB8, BiosSecondaryMask = 0x9D;
constexpr uint8_t BiosPrimaryBase = PrimaryVectorBase, BiosSecondaryBase = SecondaryVectorBase;

// The timer's IRQ 0 is not modelled: the tick counter is computed from the clock.
constexpr int TimerIrq = 0;
// The input whose vector a controller gives when the request it signalled has gone by the acknowledge.
constexpr int SpuriousInput = 7;

// The input of highest priority in bits, or -1.
int Highest(uint8_t bits) {
    return bits ? __builtin_ctz(bits) : -1;
}

// The request the controller would present: unmasked, and of higher priority than every one in service (an
// in-service request blocks itself and every lower one).
int Presented(const Pic8259& pic) {
    int request = Highest(pic.Irr & static_cast<uint8_t>(~pic.Imr));
    if (request < 0) return -1;
    int inService = Highest(pic.Isr);
    if (inService >= 0 && inService <= request) return -1;
    return request;
}

// Whether a request on input n is held back by one in service of equal or higher priority.
bool BlockedByService(const Pic8259& pic, int n) {
    int inService = Highest(pic.Isr);
    return inService >= 0 && inService <= n;
}

void Input(Pic8259& pic, int n, bool level) {
    uint8_t bit = static_cast<uint8_t>(1 << n);
    bool rising = level && !(pic.Lines & bit);
    bool falling = !level && (pic.Lines & bit);
    if (level)
        pic.Lines |= bit;
    else
        pic.Lines &= static_cast<uint8_t>(~bit);
    // The edge is latched whatever the mask says: IMR sits between IRR and the priority resolver, so a request
    // raised while masked is served once the line is unmasked.
    if (rising) pic.Irr |= bit;
    // The chip's request is its edge latch and the line's level together. One held back by a request in service
    // has never reached the INT output, so no acknowledge can be under way for it: when its line falls before the
    // service ends, as a handler that empties the UART makes it fall, nothing is left to request. Kept, it would
    // come as a spurious IR7 after the EOI, and through the cascade that leaves IR2 in service at the primary with
    // no handler of the secondary to end it, stopping every later interrupt of IRQ 8-15.
    if (falling && BlockedByService(pic, n)) pic.Irr &= static_cast<uint8_t>(~bit);
}

// The acknowledge of one controller: the request it presents leaves IRR and, unless the controller ends its
// interrupts itself, goes in service. Returns the input whose vector is given, or -1 for none presented. A
// request whose line has fallen since its edge is no longer there when the 8259A freezes its requests at the
// acknowledge: the chip answers with its lowest-priority input, IR7, and sets no in-service bit for it, which is
// how a handler tells such a spurious interrupt from a real one.
int Acknowledge(Pic8259& pic) {
    int n = Presented(pic);
    if (n < 0) return -1;
    uint8_t bit = static_cast<uint8_t>(1 << n);
    pic.Irr &= static_cast<uint8_t>(~bit);
    if (!(pic.Lines & bit)) return SpuriousInput;
    if (!pic.AutoEoi) pic.Isr |= bit;
    return n;
}

// Must be called every time the secondary's output may have changed: its INT pin is the primary's IR2.
void PicUpdate() {
    Input(Pics.Primary, CascadeIrq, Presented(Pics.Secondary) >= 0);
}

void EndOfInterrupt(Pic8259& pic, uint8_t command) {
    switch (static_cast<Ocw2>(command >> Ocw2CommandShift)) {
    case Ocw2::NonSpecificEoi:
    case Ocw2::RotateNonSpecificEoi: { // priority rotation is not modelled; the EOI part still applies
        int n = Highest(pic.Isr);
        if (n >= 0) pic.Isr &= static_cast<uint8_t>(~(1 << n));
        break;
    }
    case Ocw2::SpecificEoi:
    case Ocw2::RotateSpecificEoi: pic.Isr &= static_cast<uint8_t>(~(1 << (command & Ocw2LevelMask))); break;
    case Ocw2::RotateAutoEoiClear:
    case Ocw2::NoOperation:
    case Ocw2::RotateAutoEoiSet:
    case Ocw2::SetPriority: break; // fixed priority only
    }
}

void WriteCommand(Pic8259& pic, uint8_t value) {
    if (value & Icw1Flag) {
        // ICW1 starts the initialisation: the mask and the latched requests are cleared.
        pic.Irr = pic.Isr = pic.Imr = 0;
        pic.ReadIsr = false;
        pic.AutoEoi = false;
        pic.NeedIcw4 = value & Icw1NeedIcw4;
        pic.Single = value & Icw1Single;
        pic.InitStep = 2;
    } else if ((value & Ocw3Mask) == Ocw3Flag) {
        if (value & Ocw3ReadRegister) pic.ReadIsr = value & Ocw3ReadIsr;
    } else {
        EndOfInterrupt(pic, value);
    }
}

void WriteData(Pic8259& pic, uint8_t value) {
    switch (pic.InitStep) {
    case 2:
        pic.VectorBase = value & Icw2VectorMask;
        pic.InitStep = pic.Single ? (pic.NeedIcw4 ? 4 : 0) : 3;
        break;
    case 3: pic.InitStep = pic.NeedIcw4 ? 4 : 0; break; // ICW3: the cascade wiring is fixed on a PC
    case 4:
        pic.AutoEoi = value & Icw4AutoEoi;
        pic.InitStep = 0;
        break;
    default: pic.Imr = value; break; // OCW1
    }
}

uint8_t ReadPort(void* device, uint16_t offset) {
    const Pic8259& pic = *static_cast<Pic8259*>(device);
    if (offset == DataPort) return pic.Imr;
    return pic.ReadIsr ? pic.Isr : pic.Irr;
}

void WritePort(void* device, uint16_t offset, uint8_t value) {
    Pic8259& pic = *static_cast<Pic8259*>(device);
    if (offset == CommandPort)
        WriteCommand(pic, value);
    else
        WriteData(pic, value);
    // Only the secondary's output is an input of the other controller: a handler's EOI to the primary, once
    // per interrupt, changes nothing there.
    if (&pic == &Pics.Secondary) PicUpdate();
}

void ResetOne(Pic8259& pic, uint8_t base, uint8_t mask) {
    pic = Pic8259{};
    pic.VectorBase = base;
    pic.Imr = mask;
}

} // namespace

void PicReset() {
    ResetOne(Pics.Primary, BiosPrimaryBase, BiosPrimaryMask);
    ResetOne(Pics.Secondary, BiosSecondaryBase, BiosSecondaryMask);
    ClaimPorts(IoClaim{PrimaryPorts, 2, &Pics.Primary, ReadPort, WritePort});
    ClaimPorts(IoClaim{SecondaryPorts, 2, &Pics.Secondary, ReadPort, WritePort});
    ConnectInterruptController(PicTakeInterrupt, PicRequesting);
}

bool PicRequesting() {
    return ((Pics.Primary.Irr & ~Pics.Primary.Imr) | (Pics.Secondary.Irr & ~Pics.Secondary.Imr)) != 0;
}

void SetIrqLine(int irq, bool level) {
    if (irq == TimerIrq || irq == CascadeIrq || irq < 0 || irq > 15) return;
    if (irq < 8) {
        Input(Pics.Primary, irq, level);
        return;
    }
    Input(Pics.Secondary, irq - 8, level);
    PicUpdate();
}

bool PicEdgeTakenAlone(int irq, uint8_t vector) {
    const Pic8259& p = Pics.Primary;
    if (irq < 0 || irq >= PicPorts::IrqsPerController || irq == TimerIrq || irq == CascadeIrq) return false;
    uint8_t bit = static_cast<uint8_t>(1 << irq);
    return p.Isr == 0 && Pics.Secondary.Isr == 0 && !PicRequesting() && !(p.Imr & bit) && !(p.Lines & bit) &&
           p.InitStep == 0 && !p.AutoEoi && p.VectorBase + irq == vector;
}

bool PicTakeInterrupt(uint8_t& vector) {
    // The cascade input is up to date: every change of the secondary's requests, mask or service updates it.
    int n = Acknowledge(Pics.Primary);
    if (n < 0) return false;
    if (n != CascadeIrq) {
        vector = static_cast<uint8_t>(Pics.Primary.VectorBase + n);
        return true;
    }
    // The cascade in service at the primary: the secondary gives the vector. Its request may have gone between
    // its edge and the acknowledge as well; it then answers with its own IR7.
    int m = Acknowledge(Pics.Secondary);
    if (m < 0) m = SpuriousInput;
    vector = static_cast<uint8_t>(Pics.Secondary.VectorBase + m);
    PicUpdate();
    return true;
}
