// The end of the program: exit procedures, Halt, and the signals that end it from outside.
//
// As on DOS, units register exit procedures that run on every end of the program: a normal end, a halt after a
// fatal error, Ctrl-Break, SIGTERM and SIGHUP. They run once, the last registered first.
//
// SIGHUP is the caller's hang-up, as a BBS signals its door when the caller goes: the lines' carrier drops, and
// the program ends through the end a lost carrier takes (the door kit's, which writes the drop file back), not
// through Halt's signal code.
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

// Ctrl-Break ends the program with this code, after "^C" and a line end on the console; SIGTERM ends it the same
// way, with the exit procedures, and so does a line left before a caller came (a SIGHUP among the reasons).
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
    volatile sig_atomic_t Terminate; // SIGTERM or SIGHUP arrived: the platform calls look at the signals
    volatile sig_atomic_t HangUp;    // SIGHUP arrived and its end has not begun
    bool CarriersDropped;            // the lines were told of the hang-up
};
extern ExitState Exit;

// Tests catch the end of the program here instead of losing the test process: the hook is called after the exit
// procedures with the exit code, and must not return (a test hook throws).
using HaltHook = void (*)(int code);
void SetHaltHook(HaltHook hook);

void ExitReset();
// The same for a real run, keeping a hang-up that came before the machine started: a BBS may signal its door
// within milliseconds of starting it.
void ExitStart();
void AddExitProc(ExitProc proc);
// Runs the exit procedures (once) and ends the program with the exit code.
[[noreturn]] void Halt(int code);

// SIGINT marks Ctrl-Break; SIGTERM ends the program through the exit procedures; SIGHUP is the hang-up.
void InstallSignalHandlers();
// Catches SIGHUP from the program's first moment, before anything else of it runs; InstallSignalHandlers takes
// over later. A SIGHUP that the starter held back for the door (blocked) is let in here, now that it is caught.
void CatchHangUpEarly();
// Called at every platform call: acts on SIGTERM and SIGHUP.
void CheckSignals();

// The hang-up's two steps, each given by the part that knows how: the lines lose their carrier (the serial
// hardware), and the run ends as on a lost carrier (the door kit, once its run is ready: the drop file is read and
// the port open). Until an end is given, a hang-up only drops the carrier and waits for one. The end must not
// return; it is taken off before it runs, so that it runs once.
using HangUpProc = void (*)();
void SetHangUpLines(HangUpProc dropCarriers);
void SetHangUpEnd(HangUpProc end);
// A SIGHUP has come and its end has not begun (a wait for a caller ends on it).
bool HangUpPending();
// Ctrl-Break, as the console acts on it at its next output or key read: "^C", a line end, exit code 255.
bool CtrlBreakPending();
// poll() for a wait that nothing but its descriptors or a signal ends (a line's wait for its caller). Fails with
// EINTR, without waiting, when Ctrl-Break or an end from outside is already pending, however close before the wait
// the signal came.
int PollUnlessSignalled(pollfd* fds, nfds_t count, int timeoutMs);
