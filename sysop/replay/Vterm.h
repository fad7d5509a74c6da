// What a caller's terminal shows: a byte stream rendered with libvterm. The replay tool draws the caller's screen
// with it, and the tests read what a caller saw through it.
//
// BBS terminals home the cursor on ESC "[2J", as the PC's ANSI driver does; xterm-like emulators, libvterm among
// them, leave it where it is. The screen here homes the cursor when a clear arrives, as a BBS terminal would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;

struct VtermCell {
    char32_t Character;
    int Foreground; // ANSI palette index 0-15, or -1 for the default colour
    int Background;
    bool Bold;
    bool Reverse;
};

class VtermScreen {
  public:
    explicit VtermScreen(int rows = 25, int columns = 80);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    // Renders the stream as UTF-8 (a terminal front end's output) instead of one byte a cell.
    void UseUtf8(bool on);
    void Feed(std::string_view bytes);
    VtermCell Cell(int row, int column) const; // 1-based
    std::string RowText(int row) const;        // the row's characters as UTF-8, trailing blanks kept
    int CursorRow() const;                     // 1-based
    int CursorColumn() const;

  private:
    VTerm* Term;
    int Columns;
    std::string Pending; // the tail of the stream that may still become ESC "[2J"
};
