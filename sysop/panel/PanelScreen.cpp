#include "sysop/panel/PanelScreen.h"

#include "platform/core/Cp437.h"

namespace {

// Each run costs the page a cursor move and about a dozen bytes of framing; a gap of fewer unchanged cells than
// this goes along inside the run.
constexpr int GapWorthSplitting = 4;

void AppendCell(CellRun& run, uint16_t cell) {
    static constexpr char Hex[] = "0123456789abcdef";
    char32_t glyph = Cp437ToUnicode[cell & 0xFF];
    // Code 00h is a blank cell.
    AppendUtf8(run.Text, glyph == 0 ? U' ' : glyph);
    run.Attributes += Hex[cell >> 12 & 15];
    run.Attributes += Hex[cell >> 8 & 15];
}

} // namespace

PanelScreen BlankPanelScreen() {
    PanelScreen screen{};
    screen.Cells.fill(0x0720);
    screen.CursorVisible = true;
    return screen;
}

std::vector<CellRun> ChangedRuns(const PanelScreen* before, const PanelScreen& after) {
    std::vector<CellRun> runs;
    for (int row = 0; row < PanelRows; row++) {
        int first = row * PanelColumns;
        int end = first + PanelColumns;
        int column = first;
        while (column < end) {
            auto changed = [&](int at) {
                auto cell = static_cast<size_t>(at);
                return before == nullptr || before->Cells[cell] != after.Cells[cell];
            };
            if (!changed(column)) {
                column++;
                continue;
            }
            // The run goes on past short gaps of unchanged cells and stops at the last changed cell before a long
            // gap or the row's end.
            int last = column;
            for (int at = column + 1; at < end && at - last <= GapWorthSplitting; at++)
                if (changed(at)) last = at;
            CellRun run{column, {}, {}};
            for (int at = column; at <= last; at++)
                AppendCell(run, after.Cells[static_cast<size_t>(at)]);
            runs.push_back(std::move(run));
            column = last + 1;
        }
    }
    return runs;
}
