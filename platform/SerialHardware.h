// The virtual PC's serial hardware as a whole: one UART per configured COM port, each with its line.
#pragma once

// Power-on state for tests: no COM port configured, so every COM address reads as the empty bus.
void SerialHardwareReset();
// Reads DOOR_COM1 to DOOR_COM8 and brings each configured port up with its line (a listener answers its caller
// here). A bad setting is reported on standard error, naming the variable, and ends the program.
void SerialHardwareStart();
