/*
 * Queries answer empty and file calls leave the TextFile untouched; only RuntimeError acts, ending
 * the program through Halt with the error number as exit code.
 */
#include "platform/Dos.h"
#include "platform/Exit.h"
// Placeholder until DOS files land.
void RuntimeError(int error, std::string_view) { Halt(error); }
int ParamCount() { return 0; }
std::string ParamStr(int) { return {}; }
std::string GetEnvironment(std::string_view) { return {}; }
void AssignText(TextFile&, std::string_view) {}
void RewriteText(TextFile&) {}
void AppendText(TextFile&) {}
void WriteText(TextFile&, std::string_view) {}
void CloseText(TextFile&) {}
void DosReset() {}
void DosStart(int, char**) {}
