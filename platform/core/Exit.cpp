#include "platform/core/Exit.h"

#include "platform/core/Bus.h"
#include "platform/core/Idle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

ExitState Exit;
static HaltHook TestHaltHook = nullptr;
static HangUpProc DropCarriers = nullptr;
static HangUpProc HangUpEnd = nullptr;

bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

void SetHaltHook(HaltHook hook) {
    TestHaltHook = hook;
}

void ExitReset() {
    IdleWires.CheckSignals = CheckSignals;
    IdleWires.SignalRaised = &Exit.Terminate;
    Exit.ProcCount = 0;
    Exit.Running = false;
    Exit.ExitCode = 0;
    Exit.CtrlBreak = 0;
    Exit.Terminate = 0;
    Exit.HangUp = 0;
    Exit.CarriersDropped = false;
    DropCarriers = nullptr;
    HangUpEnd = nullptr;
}

void ExitStart() {
    sig_atomic_t hungUp = Exit.HangUp;
    ExitReset();
    Exit.HangUp = hungUp;
    Exit.Terminate = hungUp;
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
        // What the devices still hold goes out before the host side closes with the process: on a real PC the
        // UART goes on shifting out its last characters after the program has gone.
        FinishHost();
    }
    if (TestHaltHook) TestHaltHook(code);
    std::fflush(nullptr);
    _exit(code);
}

static void OnSignal(int signo) {
    if (signo == SIGINT) {
        Exit.CtrlBreak = 1;
        return;
    }
    if (signo == SIGHUP) Exit.HangUp = 1;
    Exit.Terminate = 1;
}

// No SA_RESTART: a signal wakes the virtual PC out of poll() at once.
static void Catch(int signo) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
}

void CatchHangUpEarly() {
    Catch(SIGHUP);
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &hangUp, nullptr);
}

void InstallSignalHandlers() {
    Catch(SIGINT);
    Catch(SIGTERM);
    Catch(SIGHUP);
    // A caller who hangs up must not kill the door through a write to a closed socket.
    signal(SIGPIPE, SIG_IGN);
}

// An end from outside is acted on only where the program may end: outside the exit procedures, outside an
// interrupt handler and with interrupts on, as DOS acts on Ctrl-Break only at its own calls. The exit procedures
// drain the ports through the UART's interrupts; an end begun inside a handler or a section with interrupts off
// would leave them blocked, and the drain would wait out its time with the caller's last screen still queued.
static bool EndMayBegin() {
    return Exit.Terminate && !Exit.Running && Bus.InterruptFlag && !Bus.InHandler;
}

void SetHangUpLines(HangUpProc dropCarriers) {
    DropCarriers = dropCarriers;
}

void SetHangUpEnd(HangUpProc end) {
    HangUpEnd = end;
}

bool HangUpPending() {
    return Exit.HangUp != 0;
}

// The carrier drops at once; the end waits until the run has one. Meanwhile the flag that makes the platform calls
// look stays raised, so the end begins at the first platform call after it is given. A SIGTERM that comes after
// the SIGHUP ends the run as the hang-up does.
static void ActOnHangUp() {
    if (!Exit.CarriersDropped && DropCarriers) {
        Exit.CarriersDropped = true;
        DropCarriers();
    }
    HangUpProc end = HangUpEnd;
    if (!end) return;
    HangUpEnd = nullptr;
    Exit.HangUp = 0;
    Exit.Terminate = 0;
    end();
    Halt(0);
}

void CheckSignals() {
    if (!EndMayBegin()) return;
    if (Exit.HangUp) {
        ActOnHangUp();
        return;
    }
    Exit.Terminate = 0;
    Halt(SignalExitCode);
}

bool CtrlBreakPending() {
    return Exit.CtrlBreak != 0;
}

int PollUnlessSignalled(pollfd* fds, nfds_t count, int timeoutMs) {
    // A signal that came after the caller last looked at the flags, but before poll() began, would not wake it, and
    // a wait without a timeout would sleep through the end it asked for. The signals are held back while the flags
    // are looked at and let in only by ppoll() itself, which takes the mask and waits in one step.
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, &before);
    int ready = -1, error = EINTR;
    if (!Exit.CtrlBreak && !EndMayBegin()) {
        timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000};
        ready = ppoll(fds, count, timeoutMs < 0 ? nullptr : &timeout, &before);
        error = errno;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return ready;
}
