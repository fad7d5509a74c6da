// The virtual PC as a whole: start-up from its settings and a reset for tests. It is the one place that knows
// every room of the machine, so it sits above them all.
#pragma once

// Sets the machine up from the virtual PC's settings (DOOR_* environment variables) for a real run: the host
// clock, the sysop's terminal or headless, the devices and their lines, the signals. A bad setting is reported
// on standard error and ends the program before the door starts.
void StartMachine(int argc, char** argv);

// Puts every device of the virtual PC back to its state at power-on, with the test clock at tick 0, a headless
// console, no lines and an empty heap, for tests.
void ResetMachine();
