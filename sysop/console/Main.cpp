// warden-console: the sysop's console for the nodes of this machine. Lists the running nodes, shows a node's
// screen live in this terminal, with its keyboard (attach) or without (watch), and follows every node's events
// for scripts (events, notify).
//
//   warden-console list
//   warden-console attach N [--take]
//   warden-console watch N
//   warden-console events
//   warden-console notify [--timeout SECONDS] -- PROGRAM [ARGS]
//
// The folder of the nodes' sockets is DOOR_CONSOLE_DIR, as the doors have it, and it is checked as the doors check
// it; so is every socket in it and the door behind each.
#include "sysop/console/ConsoleCommands.h"

#include "platform/frontends/ConsoleFolder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string verb = argv[1];
    if (verb == "--help" && argc == 2) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (verb == "--version" && argc == 2) {
        std::printf("warden-console (Warden door kit) %s\n", WARDEN_VERSION);
        return 0;
    }
    if (verb == "list" && argc == 2) return List();
    if (verb == "events" && argc == 2) return EventsCommand();
    if (verb == "notify") return NotifyCommand(argc, argv);
    if ((verb == "attach" || verb == "watch") && argc >= 3) {
        char* end = nullptr;
        long node = std::strtol(argv[2], &end, 10);
        if (!end || *end || node < 1 || node > ConsoleMaxNode) return Usage();
        bool take = false;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--take") == 0 && verb == "attach")
                take = true;
            else
                return Usage();
        }
        return Attach(static_cast<int>(node), verb == "watch" ? ConsoleMode::Watch : ConsoleMode::Attach, take);
    }
    return Usage();
}
