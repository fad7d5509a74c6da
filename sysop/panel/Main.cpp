// warden-panel: every running node's screen in a browser, live, and its keyboard for the sysop who takes it.
//
//   warden-panel [--address ADDRESS] [--port PORT] [--web FOLDER] [--token-folder FOLDER] [--origin URL]
//
// Listens on 127.0.0.1:8023 unless told otherwise (port 0: a free port) and prints the link to open, with the
// access token that every request must carry. The nodes are found through their console sockets in
// DOOR_CONSOLE_DIR (the doors' own default when it is not set).
#include "platform/frontends/ConsoleSocket.h"
#include "sysop/panel/PanelAuth.h"
#include "sysop/panel/PanelServer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* UsageText =
    "usage: warden-panel [--address ADDRESS] [--port PORT] [--web FOLDER] [--token-folder FOLDER]\n"
    "                    [--origin URL]...\n"
    "\n"
    "Shows every running node's screen on one web page and lends the sysop a node's keyboard.\n"
    "\n"
    "  --address ADDRESS      the address to listen on (127.0.0.1)\n"
    "  --port PORT            the port to listen on (8023; 0 takes a free one)\n"
    "  --web FOLDER           the page's files (warden-panel-web/ beside the program, else the installed\n"
    "                         share/warden/panel-web/)\n"
    "  --token-folder FOLDER  the private folder of the token file ($XDG_RUNTIME_DIR/warden-panel,\n"
    "                         else /tmp/warden-panel-UID); an existing one must be open to this user only\n"
    "  --origin URL           the public origin of a reverse proxy in front of the panel, such as\n"
    "                         https://bbs.example.org:8443, whose pages may use the panel's WebSocket\n"
    "  --help                 this text\n"
    "  --version              the program's version\n"
    "\n"
    "The nodes are found through their console sockets in DOOR_CONSOLE_DIR, else $XDG_RUNTIME_DIR/warden,\n"
    "else /tmp/warden-UID.\n";

int Usage() {
    std::fputs(UsageText, stderr);
    return 2;
}

// The page's files lie in warden-panel-web/ beside the program, where the build puts them.
std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string program(path, static_cast<size_t>(n));
    return program.substr(0, program.rfind('/'));
}

// A private folder of the user's own for the token: the runtime folder when there is one.
std::string DefaultTokenFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/warden-panel";
    return "/tmp/warden-panel-" + std::to_string(geteuid());
}

} // namespace

int main(int argc, char** argv) {
    PanelSettings settings;
    settings.WebFolder = ProgramFolder() + "/warden-panel-web";
    // Installed, the page lies under share/ instead, at this path from the program's folder (the install rules').
    if (access(settings.WebFolder.c_str(), F_OK) != 0)
        settings.WebFolder = ProgramFolder() + "/" WARDEN_PANEL_WEB_INSTALLED;
    settings.TokenFolder = DefaultTokenFolder();
    settings.ConsoleFolder = ConsoleFolder();
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        if (option == "--help") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if (option == "--version") {
            std::printf("warden-panel (Warden door kit) %s\n", WARDEN_VERSION);
            return 0;
        }
        if (i + 1 >= argc) return Usage();
        std::string value = argv[++i];
        if (option == "--address") {
            settings.Address = value;
        } else if (option == "--port") {
            char* end = nullptr;
            unsigned long port = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port > 65535) return Usage();
            settings.Port = static_cast<unsigned>(port);
        } else if (option == "--web") {
            settings.WebFolder = value;
        } else if (option == "--token-folder") {
            settings.TokenFolder = value;
        } else if (option == "--origin") {
            std::string origin, why;
            if (!ParseOrigin(value, origin, why)) {
                std::fprintf(stderr, "warden-panel: --origin %s: %s\n", value.c_str(), why.c_str());
                return 2;
            }
            if (settings.Origins.size() >= MaxExtraOrigins) return Usage();
            settings.Origins.push_back(origin);
        } else {
            return Usage();
        }
    }
    return RunPanel(settings);
}
