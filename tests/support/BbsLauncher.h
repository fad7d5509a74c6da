// A small BBS as Linux BBSes run their "stdio" doors: the door's standard input, output and error are the slave of
// a pty the BBS opened (the door's controlling terminal, in a terminal's default modes), whose master the BBS
// bridges to its caller's connection; the BBS writes the drop file before the door and reads it after, and tells
// the door with SIGHUP when the caller hangs up. The caller is a loopback TCP connection that the test drives.
#pragma once

#include "tests/support/Pty.h"

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct BbsLauncher {
    int Master = -1;
    int Slave = -1;      // the BBS keeps the slave open too, and sees the terminal's modes through it
    int BbsSide = -1;    // the BBS's end of the caller's connection
    int CallerSide = -1; // the caller's end
    pid_t Door = -1;
    int ExitCode = -1;
    std::string CallerGot; // everything the caller has received
    termios ModesBefore{}; // the pty's modes as the BBS made it
    // The descriptors the door gets the slave as; the others of 0, 1 and 2 are /dev/null. A BBS that runs stdio
    // doors hands it over as all three; one that keeps the door's own standard streams, as descriptor 3.
    std::vector<int> SlaveAs{0, 1, 2};

    // Opens the pty and the caller's connection and starts argv with env added. holdHangUp: the door starts with
    // SIGHUP blocked, as a BBS holds the signal back until its door can take it, and gets one at once.
    bool Start(const std::vector<std::string>& argv, const Environment& env, bool holdHangUp = false);
    // Bridges both ways, collecting what the caller receives, until done(CallerGot) or the timeout.
    bool BridgeUntil(const std::function<bool(const std::string&)>& done, int timeoutMs);
    bool BridgeUntilContains(std::string_view text, int timeoutMs);
    // The caller types.
    void CallerSends(std::string_view bytes);
    // The caller hangs up: the connection closes, and the BBS sends the door SIGHUP.
    void CallerHangsUp();
    // Bridges until the door ends; its exit code (128 + a signal), or -1 after the timeout (the door is killed).
    int WaitForDoor(int timeoutMs);
    // The pty's modes now.
    termios ModesNow() const;
    ~BbsLauncher();
};

// The same door with a socket as its standard input, output and error, as inetd hands a caller over: everything
// the door sent until done(bytes) or the timeout; the door is then ended with SIGTERM.
std::string SocketCallerBytes(const std::vector<std::string>& argv, const Environment& env,
                              const std::function<bool(const std::string&)>& done, int timeoutMs);
