// The start of a door program on the kit.
#pragma once

// Runs the start-up steps of the kit's units in their fixed order: the console, the direct-video detection, the
// port layer, the UART driver, the tick timer and, last, the door kit itself, which either leaves a ready door run
// behind or ends the program with its message. A door program calls it once, after StartMachine, before its own
// first step.
void StartKit();
// The units' steps of StartKit without the door kit's own: for a program that sets up its records and port itself.
void StartUnits();
