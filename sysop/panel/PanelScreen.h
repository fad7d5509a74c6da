// A node's 80x25 text screen as the panel keeps it, and the runs of cells that changed between two pictures of
// it: what the page is sent instead of the whole screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int PanelRows = 25;
constexpr int PanelColumns = 80;
constexpr int PanelCells = PanelRows * PanelColumns;

// Each cell as in PC text memory: the character code (code page 437) in the low byte, the attribute in the high.
struct PanelScreen {
    std::array<uint16_t, PanelCells> Cells;
    uint8_t CursorRow, CursorColumn; // 0-based
    bool CursorVisible;
};
// Every cell a space in light grey on black, as a cleared screen is.
PanelScreen BlankPanelScreen();

// Cells from Offset on (row * 80 + column) whose characters are Text (UTF-8, the glyphs of code page 437) and
// whose attributes are Attributes (two hex digits a cell). A run never crosses the end of a row.
struct CellRun {
    int Offset;
    std::string Text;
    std::string Attributes;
};

// The runs that turn before into after; all of after when before is null. Unchanged cells between two changes
// of a row are sent along when that is shorter than starting a new run.
std::vector<CellRun> ChangedRuns(const PanelScreen* before, const PanelScreen& after);
