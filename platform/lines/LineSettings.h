// The COM port settings of the virtual PC, DOOR_COM1 to DOOR_COM8: KIND[:ARGS][,OPTION...], the kinds those of
// LineKinds.h, the options those below.
#pragma once

#include "platform/lines/LineKinds.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The UART model a COM port gets.
enum class UartType : uint8_t { Uart8250B, Uart16450, Uart16550, Uart16550A };

constexpr int ComPortCount = 8;

struct ComSetting {
    LineKind Kind = LineKind::Listen;
    std::string Host;  // listen: the address to answer on; connect: the host to dial
    uint16_t Port = 0; // listen, connect
    std::string Path;  // pty: a symbolic link to the slave, or empty; tty: the device
    int Fd = -1;       // fd
    bool Telnet = false, Utf8 = false, Paced = false, Vt = false;
    unsigned WaitSeconds = 0; // pty: how long the door waits for the slave's first open; 0 for as long as it takes
    UartType Type = UartType::Uart16550A;
    uint16_t Base = 0;
    uint8_t Irq = 0;
};

// An option of a setting, one row each: its name, the usage of its value (empty for a flag), its meaning for the
// man page (in its markup; {{telnet-kinds}} stands for the kinds that may speak telnet, {{standard-bases}} and
// {{standard-irqs}} for the COM ports' standard addresses and IRQs) and how it applies.
struct LineOptionRow {
    std::string_view Name;
    std::string_view Value;
    std::string_view Meaning;
    bool (*Apply)(std::string_view value, ComSetting& setting, std::string& error);
};
std::span<const LineOptionRow> LineOptionRows();
// The option as a setting writes it, as in wait=SECONDS.
std::string LineOptionUsage(const LineOptionRow& row);

// The UART type as the option type= names it: "16550a".
std::string_view UartTypeName(UartType type);

// The standard address and IRQ of COM port com (1 to 8).
uint16_t StandardComBase(int com);
uint8_t StandardComIrq(int com);

// Parses the setting of COM port com (1 to 8); false with the reason in error for a bad one.
bool ParseComSetting(int com, std::string_view text, ComSetting& setting, std::string& error);
