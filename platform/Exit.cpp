#include "platform/Exit.h"

#include "platform/Idle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

ExitState Exit;
static HaltHook TestHaltHook = nullptr;

// SIGTERM and SIGHUP end the program as Ctrl-Break does, with the exit procedures and code 255.
static constexpr int SignalExitCode = 255;

void SetHaltHook(HaltHook hook) {
    TestHaltHook = hook;
}

void ExitReset() {
    Exit.ProcCount = 0;
    Exit.Running = false;
    Exit.ExitCode = 0;
    Exit.CtrlBreak = 0;
    Exit.Terminate = 0;
}

void AddExitProc(ExitProc proc) {
    for (int i = 0; i < Exit.ProcCount; ++i)
        if (Exit.Procs[i] == proc) return;
    if (Exit.ProcCount < ExitState::MaxProcs) Exit.Procs[Exit.ProcCount++] = proc;
}

static void RunExitProcs() {
    if (Exit.Running) return;
    Exit.Running = true;
    while (Exit.ProcCount > 0) {
        // Taken off the chain before it runs, so that a procedure that halts does not run again.
        ExitProc proc = Exit.Procs[--Exit.ProcCount];
        proc();
    }
}

void Halt(int code) {
    if (!Exit.Running) {
        Exit.ExitCode = code;
        RunExitProcs();
        Exit.Running = false;
        // What the devices still hold for the host (a line's last bytes, handed over by the UART while the exit
        // procedures drained the ports) goes out before the host side closes with the process.
        ServiceHost(0);
    }
    if (TestHaltHook) TestHaltHook(code);
    std::fflush(nullptr);
    _exit(code);
}

static void OnSignal(int signo) {
    if (signo == SIGINT)
        Exit.CtrlBreak = 1;
    else
        Exit.Terminate = 1;
}

void InstallSignalHandlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a signal wakes the virtual PC out of poll() at once.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A caller who hangs up must not kill the door through a write to a closed socket.
    signal(SIGPIPE, SIG_IGN);
}

void CheckSignals() {
    if (Exit.Terminate && !Exit.Running) {
        Exit.Terminate = 0;
        Halt(SignalExitCode);
    }
}

bool CtrlBreakPending() {
    return Exit.CtrlBreak != 0;
}
