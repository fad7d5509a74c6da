// A program's terminal as it would look: the output of a program in a pty rendered by libvterm as it arrives, on
// an 80x25 screen, from the start of the output or from the first sight of a mark in it (for a terminal that only
// the clear screen brings into a known state).
#pragma once

#include "sysop/replay/Vterm.h"
#include "tests/support/Pty.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// The keys as the terminals send them: the sysop's terminal is an xterm, the caller's sends the ANSI cursor keys.
constexpr char SysopF1[] = "\x1BOP";
constexpr char SysopDown[] = "\x1B[B";
constexpr char SysopAltH[] = "\x1Bh";
constexpr char CallerDown[] = "\x1B[B";
constexpr char CallerUp[] = "\x1B[A";

struct RenderedTerminal {
    explicit RenderedTerminal(PtyProcess& program, int waitMs = 10000);

    PtyProcess& Program;
    int WaitMs;        // how long WaitFor(text) waits
    std::string Start; // the mark the rendering starts at; empty: the start of the output
    std::unique_ptr<VtermScreen> Rendered;
    size_t From = std::string::npos; // where in the output the rendering starts, once Start was seen
    size_t Fed = 0;

    // Renders what the program wrote since the last look.
    void Catch();
    // Renders the output anew up to end only, to see the screen as it stood at that point of the stream.
    void RenderUpTo(size_t end);
    bool Shows(const std::string& text) const;
    // Reads the program's output, rendering it, until the screen shows the text, or shown() is true.
    bool WaitFor(const std::string& text) { return WaitFor(text, WaitMs); }
    bool WaitFor(const std::string& text, int timeoutMs);
    bool WaitFor(const std::function<bool(RenderedTerminal&)>& shown, int timeoutMs);
    // The text of a row from column first to last (1-based, both included).
    std::string Columns(int row, int first, int last) const;
    // Every row, for the message of a failed check.
    std::string Dump() const;
};
