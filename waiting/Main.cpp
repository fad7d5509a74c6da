// warden: the holding screen door, started by a BBS as any door is: `warden NODE`, with SYSTEM naming the BBS
// folder. `--help` and `--version` as the first argument are answered before the virtual PC and the kit start.
#include "door/Startup.h"
#include "platform/core/Exit.h"
#include "platform/machine/Machine.h"
#include "waiting/HoldingScreen.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: warden NODE\n"
                    "\n"
                    "The Warden Holding Terminal: a framed logo for the caller on node NODE (1 to 255) and on the\n"
                    "sysop's screen, until the sysop hits a key. SYSTEM names the BBS folder as a DOS path; the\n"
                    "virtual PC's settings are DOOR_COM1 to DOOR_COM8, DOOR_DRIVE_<letter>, DOOR_VIDEO, DOOR_MODEL\n"
                    "and DOOR_CONSOLE_DIR. See warden(1) and warden-pc(7).\n");
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("warden (Warden door kit) %s\n", WARDEN_VERSION);
        return 0;
    }
    StartMachine(argc, argv);
    StartKit();
    HoldingScreen();
    Halt(0);
}
