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
    const LineKindRow* kind = nullptr;
    for (const LineKindRow& row : LineKindRows())
        if (row.Kind == setting.Kind) kind = &row;
    if (!kind) {
        fuzz::Check(false, "a line kind outside the kinds");
        return 0;
    }
    switch (kind->Args) {
    case LineArgs::Endpoint:
    case LineArgs::HostEndpoint:
        fuzz::Check(setting.Port != 0 && !setting.Host.empty(), "a TCP line without its port or host");
        break;
    case LineArgs::Descriptor: fuzz::Check(setting.Fd >= 0, "a descriptor line without its descriptor"); break;
    case LineArgs::Path: fuzz::Check(!setting.Path.empty(), "a line without the path it needs"); break;
    case LineArgs::OptionalPath:
    case LineArgs::None: break;
    default: fuzz::Check(false, "an argument rule outside the rules"); break;
    }
    if (setting.Telnet) fuzz::Check(kind->Telnet, "telnet on a line that is not a byte stream of a network");
    return 0;
}
