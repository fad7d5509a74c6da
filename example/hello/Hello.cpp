// hello: the smallest door on the Warden door kit, the template to start a door from. It greets the caller in
// colour on both screens and ends when the caller (or the sysop) presses Q.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "door/Startup.h"
#include "platform/core/Exit.h"
#include "platform/machine/Machine.h"
#include "screen/ColourWriter.h"

#include <cstdint>

int main(int argc, char** argv) {
    // The virtual PC from its DOOR_* settings, then the kit: the node's records, the caller's line, the status bar.
    StartMachine(argc, argv);
    StartKit();
    // The caller's name from the drop file, as the caller typed it: WriteText shows it as it stands, where
    // WriteColour would take an "@X" in a name for a colour code.
    WriteColour("@CLS@@X0EHello@X07, @X0F");
    WriteText(DropFile.UserName.View());
    WriteColourLine("@X07, from the @X0BWarden@X07 door kit. Press @X0FQ@X07 to leave.");
    for (;;) {
        // GetKey never blocks: 0 means no key yet, and the virtual PC sleeps until something can happen. It also
        // serves the sysop's keys, the carrier and the time limits.
        uint8_t key = GetKey();
        if (key == 'q' || key == 'Q') break;
    }
    // Writes the drop file back and hands the line back to the BBS.
    EndDoor();
    Halt(0);
}
