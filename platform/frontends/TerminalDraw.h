// Drawing PC text cells with ncursesw: the colour pairs, the attributes of the colour and monochrome adapters and
// the CP437 glyphs. Shared by the sysop's terminal and the console program, which draw the same cells.
#pragma once

#include <cstdint>

enum class Palette : uint8_t {
    None,    // no colour: bright as bold, a coloured background as reverse video
    Eight,   // eight colours: bright foregrounds as bold
    Sixteen, // sixteen colours: bright foregrounds as colours 8-15
};

struct CellStyle {
    bool Unicode; // the terminal shows UTF-8: CP437's box and block characters as themselves, else ASCII stand-ins
    Palette Colours;
};

// Starts curses' colours on the current screen and sets up one pair per PC colour pair; the palette it could get.
Palette InitColours();
// Draws one cell (character in the low byte, attribute in the high) at a 0-based position of stdscr. mono draws
// the attribute as the monochrome adapter shows it.
void DrawCell(const CellStyle& style, int row, int column, uint16_t cell, bool mono);
