// The holding screen: clears both screens, draws the logo and plays the letter animation until the sysop hits a
// key.
#pragma once

#include <cstdint>
#include <string>

struct HoldingState {
    int16_t AnimColumn;     // the screen column of the current animation step, 50 to 57
    int16_t LetterIndex;    // the letter of the next forward step, 1 to 7; 0 writes none
    std::string ColumnText; // the decimal text of a column while it is sent
};
extern HoldingState Holding;

void HoldingReset();

void ClearScreens();
void DrawLogo();
// Positions both cursors for the animation and runs its cycles until a local key is waiting at the end of one.
void RunAnimation();
// The program's own steps after start-up; returns when the sysop has hit a key, with the cursor below the logo.
void HoldingScreen();
