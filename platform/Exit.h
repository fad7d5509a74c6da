// The end of the program: exit procedures, Halt, and the signals that end it from outside.
//
// As on DOS, units register exit procedures that run on every end of the program: a normal end, a halt after a
// fatal error, Ctrl-Break, SIGTERM and SIGHUP. They run once, the last registered first.
#pragma once

#include <csignal>

using ExitProc = void (*)();

struct ExitState {
    static constexpr int MaxProcs = 16;
    ExitProc Procs[MaxProcs];
    int ProcCount;
    bool Running; // the procedures are running; a Halt from inside one ends at once
    int ExitCode;
    volatile sig_atomic_t CtrlBreak; // Ctrl-Break was pressed (SIGINT, or Ctrl-C on the sysop's terminal)
    volatile sig_atomic_t Terminate; // SIGTERM or SIGHUP arrived
};
extern ExitState Exit;

// Tests catch the end of the program here instead of losing the test process: the hook is called after the exit
// procedures with the exit code, and must not return (a test hook throws).
using HaltHook = void (*)(int code);
void SetHaltHook(HaltHook hook);

void ExitReset();
void AddExitProc(ExitProc proc);
// Runs the exit procedures (once) and ends the program with the exit code.
[[noreturn]] void Halt(int code);

// SIGINT marks Ctrl-Break; SIGTERM and SIGHUP end the program through the exit procedures.
void InstallSignalHandlers();
// Called at every platform call: acts on SIGTERM and SIGHUP.
void CheckSignals();
// Ctrl-Break, as the console acts on it at its next output or key read: "^C", a line end, exit code 255.
bool CtrlBreakPending();
