// Reading and filling the displayed page, for tests of what the console and the adapter put there.
#pragma once

#include "platform/devices/Video.h"

#include <string>

// The characters of a 1-based screen row from column first to last.
inline std::string ScreenText(int row, int first, int last) {
    std::string text;
    for (int column = first; column <= last; ++column)
        text += static_cast<char>(ScreenCell(row - 1, column - 1) & 0xFF);
    return text;
}

inline uint8_t ScreenAttribute(int row, int column) {
    return static_cast<uint8_t>(ScreenCell(row - 1, column - 1) >> 8);
}

// Every cell of a row holds one letter, 'A' on row 1, so that a moved row can be told by its letter.
inline void FillRowsWithLetters(uint8_t attribute = 0x07) {
    for (int row = 0; row < ScreenRows; ++row)
        for (int column = 0; column < ScreenColumns; ++column)
            VideoStoreCell(ActiveSegment(), CellOffset(row, column),
                           static_cast<uint16_t>(attribute << 8 | ('A' + row)));
}
