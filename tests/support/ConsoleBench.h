// Test bench of the node's console: a console speaking the protocol by hand (to see exactly what the door sends
// and to send what a console program would not), a door run headless as a BBS runs it, and its caller on a
// loopback line.
#pragma once

#include "platform/frontends/ConsoleProtocol.h"
#include "sysop/client/ConsoleLink.h"
#include "tests/support/Pty.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct RawConsole {
    ConsoleLink Link;
    std::vector<ConsoleMessage> Types;
    ConsoleRole Role = ConsoleRole::Watcher;
    ConsoleStatus Status{};
    std::vector<std::string> Notices;
    std::vector<ConsoleEvent> Events;
    ConsoleScreen Screen{};
    bool HaveScreen = false;
    int End = -1;
    size_t Bytes = 0;

    // Connects to the socket and says hello; false when nobody answers.
    bool Connect(const std::string& path, ConsoleMode mode, uint8_t flags = 0, const std::string& label = "test");
    bool Send(const std::string& frame);
    bool SendKey(uint16_t key);
    // Takes what the socket has now, without waiting.
    void Take();
    // Takes frames until done() is true or timeoutMs passes; returns done's last answer.
    bool WaitFor(const std::function<bool(RawConsole&)>& done, int timeoutMs);
    bool Said(const std::string& part) const;
    // The screen's characters of a 0-based row as UTF-8, as a terminal shows CP437.
    std::string RowText(int row) const;
};

// A program run with no terminal: standard input from /dev/null, standard output and error into files.
struct HeadlessProcess {
    pid_t Pid = -1;
    std::string ErrorPath;
    int ExitCode = -1;

    bool Start(const std::vector<std::string>& argv, const Environment& env, const std::string& errorPath);
    std::string Errors() const;
    bool WaitForError(const std::string& text, int timeoutMs) const;
    bool Running();
    // The exit code, or -1 after timeoutMs (the program is then killed).
    int Wait(int timeoutMs);
    ~HeadlessProcess();
};

// The caller: a plain TCP connection to the door's line, read as it comes.
struct LoopbackCaller {
    int Fd = -1;
    std::string Bytes;
    bool Closed = false;

    bool Dial(int port, int timeoutMs);
    void Take(int waitMs = 0);
    // Reads until at least more bytes than now arrived, or the line closed, or timeoutMs passed.
    bool WaitForMore(size_t more, int timeoutMs);
    ~LoopbackCaller();
};
