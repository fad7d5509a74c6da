/*
 * Turns one cell of the PC's text memory, with the character in its low byte and the attribute in
 * its high byte, into a curses character on stdscr. InitColours has to run after curses has
 * started and before cells are drawn in colour: it picks the palette and defines the pairs.
 * ColourLook later finds those pairs through the same PairFor numbering, so the two depend on each
 * other. DrawCell only changes the curses window; the terminal shows it at the caller's next
 * refresh.
 */
#include "platform/frontends/TerminalDraw.h"

#include "platform/core/Cp437.h"
#include "platform/core/PcAttribute.h"

#include <curses.h>

namespace {

namespace Attr = PcAttribute;

// The PC's colour numbers in curses' order: the PC counts blue, green, red as bits 0, 1, 2; ANSI the other way.
constexpr short CursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short PairFor(int foreground, int background) {
    // Pair 0 is fixed as light grey on black; numbering from foreground 7 puts that colour there.
    return static_cast<short>((foreground ^ 7) * 8 + background);
}

struct Look {
    attr_t Attributes;
    short Pair;
    bool Invisible;
};

// The monochrome adapter has no colours: its attributes are normal, bright, underlined (foreground 1), reverse
// (background 7 with foreground 0) and invisible (both 0).
Look MonoLook(uint8_t attribute) {
    Look look{A_NORMAL, 0, false};
    int fg = attribute & Attr::Colour, bg = (attribute & Attr::Background) >> Attr::BackgroundShift;
    if (attribute & Attr::Bright) look.Attributes |= A_BOLD;
    if (attribute & Attr::Blink) look.Attributes |= A_BLINK;
    // The order matters, as the first match wins: 0x70 is reverse and 0x00 invisible. Brightness
    // is not part of fg, so 0x08 is invisible as well.
    if (bg == 7 && fg == 0)
        look.Attributes |= A_REVERSE;
    else if (fg == 0 && bg == 0)
        look.Invisible = true;
    else if (fg == 1)
        look.Attributes |= A_UNDERLINE;
    return look;
}

Look ColourLook(Palette colours, uint8_t attribute) {
    Look look{A_NORMAL, 0, false};
    int fg = attribute & Attr::Foreground, bg = (attribute & Attr::Background) >> Attr::BackgroundShift;
    if (attribute & Attr::Blink) look.Attributes |= A_BLINK;
    switch (colours) {
    case Palette::Sixteen: look.Pair = PairFor(fg, bg); break;
    case Palette::Eight:
        // Only eight foregrounds have pairs, so bold stands in for brightness: foreground 14 uses
        // the pair of 6 with A_BOLD.
        look.Pair = PairFor(fg & Attr::Colour, bg);
        if (fg & Attr::Bright) look.Attributes |= A_BOLD;
        break;
    case Palette::None:
        if (fg & Attr::Bright) look.Attributes |= A_BOLD;
        // Without pairs, any background but black is shown as reverse, so 0x1F comes out bold and
        // reversed.
        if (bg != 0) look.Attributes |= A_REVERSE;
        break;
    }
    return look;
}

} // namespace

Palette InitColours() {
    if (!has_colors() || start_color() == ERR) return Palette::None;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    int foregrounds = 8;
    Palette palette = Palette::None;
    // PairFor's highest number is (8 ^ 7) * 8 + 7 = 127 with sixteen foregrounds and 63 with
    // eight, hence 128 and 64 pairs.
    if (COLORS >= 16 && COLOR_PAIRS >= 128) {
        palette = Palette::Sixteen;
        foregrounds = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        palette = Palette::Eight;
    } else {
        return Palette::None;
    }
    for (int fg = 0; fg < foregrounds; ++fg)
        for (int bg = 0; bg < 8; ++bg) {
            short pair = PairFor(fg, bg);
            // Pair 0 already has its colours from assume_default_colors.
            if (pair == 0) continue;
            // Bright colours lie 8 above the plain ones: foreground 12 is CursesColour[4], which
            // is 1, plus 8, giving 9.
            init_pair(pair, static_cast<short>(CursesColour[fg & Attr::Colour] + (fg & Attr::Bright)),
                      CursesColour[bg]);
        }
    return palette;
}

void DrawCell(const CellStyle& style, int row, int column, uint16_t cell, bool mono) {
    uint8_t code = static_cast<uint8_t>(cell & 0xFF), attribute = static_cast<uint8_t>(cell >> 8);
    Look look = mono ? MonoLook(attribute) : ColourLook(style.Colours, attribute);
    // Invisible cells and code 0 stay a space but are still written, so they cover the old glyph
    // and keep their background.
    wchar_t glyph[2] = {L' ', 0};
    if (!look.Invisible && code != 0)
        glyph[0] =
            style.Unicode ? static_cast<wchar_t>(Cp437ToUnicode[code]) : static_cast<wchar_t>(Cp437ToAscii[code]);
    cchar_t c;
    setcchar(&c, glyph, look.Attributes, look.Pair, nullptr);
    mvadd_wch(row, column, &c);
}
