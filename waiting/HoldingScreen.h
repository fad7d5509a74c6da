// The holding screen: clears both screens, draws the logo and plays the letter animation until the sysop hits a
// key.
#pragma once

void ClearScreens();
void DrawLogo();
void RunAnimation();
// The program's own steps after start-up; returns when the sysop has hit a key.
void HoldingScreen();
