// The panel's server: one page and its WebSocket over HTTP, each request checked against the access token, and
// the watchers of every node whose console socket is in the folder.
#pragma once

#include <string>
#include <vector>

struct PanelSettings {
    std::string Address = "127.0.0.1";
    unsigned Port = 8023;      // 0: a free port, which the printed link names
    std::string WebFolder;     // the page and xterm.js
    std::string TokenFolder;   // a private folder for the token file
    std::string ConsoleFolder; // the nodes' console sockets
    // Public origins (as ParseOrigin writes them) of a reverse proxy in front of the panel, whose pages may use the
    // WebSocket besides the panel's own address.
    std::vector<std::string> Origins;
};

// Runs until SIGINT or SIGTERM; returns the exit code.
int RunPanel(const PanelSettings& settings);
