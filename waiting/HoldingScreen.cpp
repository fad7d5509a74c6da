#include "waiting/HoldingScreen.h"
// Placeholder until the holding screen lands.
void ClearScreens() {}
void DrawLogo() {}
void RunAnimation() {}
void HoldingScreen() {}
