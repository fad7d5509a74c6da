// The end of the program: exit procedures, Halt, and the signals that end it from outside.
//
// As on DOS, units register exit procedures that run on every end of the program: a normal end, a halt after a
// fatal error, Ctrl-Break, SIGTERM and SIGHUP. They run once, the last registered first.
#pragma once

#include <csignal>
#include <poll.h>

// The exit code after a bad setting of the virtual PC, reported before the door starts. It is not one of the
// runtime's error numbers, so that a BBS can tell a misconfigured machine from a failed file.
constexpr int BadSettingExitCode = 1;

// The runtime's error 4, too many open files: the end of the program wherever the host leaves it no descriptor for
// what it must open, a file as much as a line's socket, pty or device.
constexpr int TooManyOpenFilesExitCode = 4;
// The host's errors that say no descriptor is left: for this process (EMFILE, the limit of ulimit -n) or for the
// whole host (ENFILE).
bool OutOfDescriptors(int error);

// Ctrl-Break ends the program with this code, after "^C" and a line end on the console; SIGTERM and SIGHUP end it
// the same way, with the exit procedures, and so does a listening line left before a caller came.
constexpr int CtrlBreakExitCode = 255;
constexpr int SignalExitCode = CtrlBreakExitCode;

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
// poll() for a wait that nothing but its descriptors or a signal ends (a line's wait for its caller). Fails with
// EINTR, without waiting, when Ctrl-Break or an end from outside is already pending, however close before the wait
// the signal came.
int PollUnlessSignalled(pollfd* fds, nfds_t count, int timeoutMs);
