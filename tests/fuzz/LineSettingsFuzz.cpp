// The COM settings parser on any text a sysop may put in DOOR_COM1 to DOOR_COM8. A refused setting says why; an
// accepted one describes a line the serial hardware can bring up: a known kind with what that kind needs, a UART
// address and IRQ that the machine has, and telnet only on a line that carries a byte stream of a network.
#include "platform/lines/LineSettings.h"
#include "tests/fuzz/FuzzDoor.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    int com = in.ConsumeIntegralInRange<int>(0, ComPortCount + 1);
    std::string text = in.ConsumeRemainingBytesAsString();
    ComSetting setting;
    std::string error;
    bool accepted = ParseComSetting(com, text, setting, error);
    if (!accepted) {
        fuzz::Check(!error.empty(), "a refused setting without its reason");
        return 0;
    }
    fuzz::Check(com >= 1 && com <= ComPortCount, "a setting accepted for a COM port the machine does not have");
    fuzz::Check(setting.Base >= 0x100 && setting.Base % 8 == 0, "a UART address outside the I/O space of a UART");
    fuzz::Check(setting.Irq >= 1 && setting.Irq <= 15 && setting.Irq != 2, "an IRQ the PC's controllers cannot take");
    fuzz::Check(setting.Type <= UartType::Uart16550A, "a UART type outside the models");
    switch (setting.Kind) {
    case LineKind::Listen:
    case LineKind::Connect:
        fuzz::Check(setting.Port != 0 && !setting.Host.empty(), "a TCP line without its port or host");
        break;
    case LineKind::Fd: fuzz::Check(setting.Fd >= 0, "a descriptor line without its descriptor"); break;
    case LineKind::Tty: fuzz::Check(!setting.Device.empty(), "a tty line without its device"); break;
    case LineKind::Pty:
    case LineKind::Scripted: break;
    default: fuzz::Check(false, "a line kind outside the kinds"); break;
    }
    if (setting.Telnet)
        fuzz::Check(setting.Kind != LineKind::Pty && setting.Kind != LineKind::Tty, "telnet on a pty or tty line");
    return 0;
}
