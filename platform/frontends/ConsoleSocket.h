// The node's console socket: a host front end that serves the sysop's screen (the displayed page of text memory
// and the cursor) and keyboard (the BIOS key buffer) to consoles on a Unix-domain socket, node<N>.sock in the
// folder DOOR_CONSOLE_DIR. docs/CONSOLE.md describes the protocol and the checks.
#pragma once

#include "platform/frontends/ConsoleFolder.h"

#include <cstdint>
#include <string>

// Set up by StartMachine: the socket opens once the door kit publishes the node number, and closes (after telling
// every console the exit code) as the last exit procedure.
void ConsoleSocketEnable();
// The same for a run: with the node number as the door's first argument, the socket opens at once, so that the
// node shows while its line still waits for the caller.
void ConsoleSocketEnable(int argc, char** argv);
// Opens node<node>.sock (node<node>.<pid>.sock when a live door holds that name); false (with the reason on standard
// error) when the folder or the socket cannot be used safely, and the door then runs without one.
bool ConsoleSocketOpen(uint8_t node);
// Closes every connection and removes the socket; for tests and the end of the program.
void ConsoleSocketClose();

// Consoles attached now, watchers and the holder; a status query is not one.
int ConsoleClientCount();
// Whether a console holds the keyboard: only a holder keeps a door whose caller is gone.
bool ConsoleHolderPresent();
