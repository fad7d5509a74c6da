/*
 * Passes a caller's byte stream to libvterm and reads the resulting cells, row texts and cursor
 * back in 1-based coordinates. Feed adds a cursor home after each ESC "[2J" and may hold up to
 * three bytes in Pending, which reach the terminal only with a later Feed. The readers query the
 * live terminal, so they reflect what has been passed on so far.
 */
#include "sysop/replay/Vterm.h"

#include <vterm.h>

VtermScreen::VtermScreen(int rows, int columns) : Columns(columns) {
    Term = vterm_new(rows, columns);
    vterm_set_utf8(Term, 0); // the door speaks CP437 bytes, one a cell
    VTermScreen* screen = vterm_obtain_screen(Term);
    vterm_screen_reset(screen, 1);
}

void VtermScreen::UseUtf8(bool on) {
    vterm_set_utf8(Term, on ? 1 : 0);
}

VtermScreen::~VtermScreen() {
    vterm_free(Term);
}

// After "ab" ESC "[", the "ab" is drawn and two bytes wait; a following "2J" completes the clear,
// and the home goes out right behind it, before any later text.
void VtermScreen::Feed(std::string_view bytes) {
    static constexpr std::string_view Clear = "\x1B[2J";
    Pending.append(bytes);
    size_t from = 0;
    for (size_t at = Pending.find(Clear); at != std::string::npos; at = Pending.find(Clear, from)) {
        size_t end = at + Clear.size();
        vterm_input_write(Term, Pending.data() + from, end - from);
        vterm_input_write(Term, "\x1B[H", 3);
        from = end;
    }
    // Keep back a tail that could be the start of a clear split across two feeds.
    size_t keep = 0;
    // The longest prefix is tried first, three bytes down to one, so no part of a possible clear
    // slips through.
    for (size_t k = Clear.size() - 1; k > 0; --k)
        if (Pending.size() - from >= k && Pending.compare(Pending.size() - k, k, Clear.substr(0, k)) == 0) {
            keep = k;
            break;
        }
    size_t upto = Pending.size() - keep;
    if (upto > from) vterm_input_write(Term, Pending.data() + from, upto - from);
    Pending.erase(0, upto);
}

static int PaletteIndex(const VTermColor& colour, bool foreground) {
    // Defaults are tested first because libvterm flags them on colours that also carry an index or
    // RGB value.
    if ((foreground && VTERM_COLOR_IS_DEFAULT_FG(&colour)) || (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&colour)))
        return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return -2;
}

VtermCell VtermScreen::Cell(int row, int column) const {
    VTermScreen* screen = vterm_obtain_screen(Term);
    VTermScreenCell cell;
    VTermPos pos{row - 1, column - 1};
    vterm_screen_get_cell(screen, pos, &cell);
    VtermCell out;
    // An empty cell has a zero character, which reads as a blank.
    out.Character = cell.chars[0] ? cell.chars[0] : U' ';
    out.Foreground = PaletteIndex(cell.fg, true);
    out.Background = PaletteIndex(cell.bg, false);
    out.Bold = cell.attrs.bold;
    out.Reverse = cell.attrs.reverse;
    return out;
}

std::string VtermScreen::RowText(int row) const {
    std::string text;
    for (int c = 1; c <= Columns; ++c) {
        char32_t ch = Cell(row, c).Character;
        if (ch < 0x80) {
            text += static_cast<char>(ch);
        } else if (ch < 0x800) {
            text += static_cast<char>(0xC0 | (ch >> 6));
            text += static_cast<char>(0x80 | (ch & 0x3F));
        } else {
            // U+2588, for example, becomes E2 96 88.
            text += static_cast<char>(0xE0 | (ch >> 12));
            text += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return text;
}

int VtermScreen::CursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(Term), &pos);
    return pos.row + 1;
}

int VtermScreen::CursorColumn() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(Term), &pos);
    return pos.col + 1;
}
