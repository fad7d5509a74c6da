// An inherited terminal taken as a caller's line, as a BBS hands its door the pty it bridges to the caller: raw
// while the door has it (no echo, no line editing, no newline translation, no signal keys), so that the caller's
// keys reach the door one by one and the door's bytes reach the caller as sent; given back in the modes it had,
// since the BBS runs its next program on the same pty.
#pragma once

#include <termios.h>

class RawTerminal {
  public:
    // Puts fd in raw mode and keeps its modes when it is a terminal; nothing for any other descriptor.
    void Take(int fd);
    // The kept modes back on the terminal, once; nothing when none were kept.
    void GiveBack();

  private:
    int Fd = -1;
    termios Saved{};
};
