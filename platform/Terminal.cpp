#include "platform/Terminal.h"
// Placeholder until the sysop's terminal lands.
AdapterKind VideoAdapterSetting() { return AdapterKind::Vga; }
void TerminalStart() {}
void TerminalUseHeadless() {}
void TerminalRefresh() {}
