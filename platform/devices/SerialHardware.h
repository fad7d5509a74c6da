// The virtual PC's serial hardware as a whole: one UART per configured COM port, each with its line.
//
// A COM port's line comes from a setting of the form KIND[:ARGS][,OPTION...], read from DOOR_COM1 to DOOR_COM8:
// the kinds are the rows of platform/lines/LineKinds.cpp, the options those of platform/lines/LineSettings.cpp.
#pragma once

#include "platform/lines/LineSettings.h"

#include <cstdint>
#include <string>
#include <string_view>

// Power-on state for tests: no COM port configured, so every COM address reads as the empty bus.
void SerialHardwareReset();
// Reads DOOR_COM1 to DOOR_COM8 and brings each configured port up with its line, then answers the callers of the
// listening lines. A bad setting is reported in the sysop's log, naming the variable, and ends the program.
void SerialHardwareStart();

// Brings COM port com (1 to 8) up from a setting of the form above, replacing any line it had. A listening line
// is left waiting: it answers when the caller comes, at the next service of the host sources (WaitForCallers
// blocks for it). Returns false, with the reason in error and nothing configured, for a bad setting or a line that
// cannot be brought up; errno then holds the host's cause, 0 for a setting refused by its own rules.
bool ConfigureComPort(int com, std::string_view setting, std::string& error);
// Takes a COM port's UART and line away again; its addresses read as the empty bus.
void RemoveComPort(int com);
// Blocks until every listening line has a caller, saying in the sysop's log where each one waits.
void WaitForCallers();

// Tests: COM port com (1 to 8) with a scripted line, the UART at the port's standard address and IRQ, a caller
// already connected (DCD, DSR and CTS on). Replaces whatever the port had.
class ScriptedLine;
ScriptedLine& AttachScriptedLine(int com, UartType type = UartType::Uart16550A);
// The scripted line of a COM port configured with the kind "scripted", or nullptr.
ScriptedLine* ScriptedLineOf(int com);

// The caller of COM port com (1 to 8) has gone for good: the line's carrier is down and its host end closed, or a
// pty's caller closed it. False for a port without a line, and for a tty, which waits for the next caller.
bool ComLineGoneForGood(int com);

// Tests and tools: the UART of a COM port and its line, or nullptr when the port has none.
struct Uart;
Uart* ComUart(int com);
class StreamLine;
StreamLine* ComLine(int com);
