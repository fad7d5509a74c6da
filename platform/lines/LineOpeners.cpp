// How each kind of line opens from its COM port's setting (the openers that the rows of LineKinds.cpp name), and
// how the door waits for the caller of a listener and of a pty.
#include "platform/core/Exit.h"
#include "platform/core/HostTime.h"
#include "platform/core/NodeStatus.h"
#include "platform/lines/LineFd.h"
#include "platform/lines/LineKinds.h"
#include "platform/lines/LinePty.h"
#include "platform/lines/LineScripted.h"
#include "platform/lines/LineSettings.h"
#include "platform/lines/LineTcp.h"
#include "platform/lines/LineTty.h"
#include "platform/lines/SysopLog.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// A signal during the wait: false when the program is to end (the exit procedures run from CheckSignals). A
// hang-up before the caller came ends the wait as SIGTERM does: there is no call whose end it could be.
bool GoOnAfterSignal() {
    CheckSignals();
    return !CtrlBreakPending() && !HangUpPending();
}

} // namespace

// A line that cannot be brought up ends the program before the door starts: with the runtime's error 4 when the
// host has no descriptor left for it, as a file that cannot be opened for that reason ends it; otherwise as a bad
// setting of the virtual PC.
int LineCannotComeUpCode(int cause) {
    if (!OutOfDescriptors(cause)) return BadSettingExitCode;
    SysopLog(LogLevel::Error, "Runtime error 4: too many open files");
    return TooManyOpenFilesExitCode;
}

namespace {

class ListenerWait : public CallerWait {
  public:
    explicit ListenerWait(TcpLine& line) : Listener(line) {}
    std::string Where() const override { return "listen " + Listener.Where; }

    int Await(int com, HostWait wait) override {
        if (!Listener.Waiting()) return -1;
        SysopLogf(LogLevel::Notice, "COM%d: waiting for a caller on %s", com, Listener.Where.c_str());
        SetNodeActivity(NodeActivity::WaitingForCaller);
        if (Answered(wait)) return -1;
        if (!Listener.GaveUp()) return SignalExitCode;
        // A listener that cannot answer is a line that cannot be brought up, as one that cannot listen.
        SysopLogf(LogLevel::Error, "COM%d: gave up answering the caller on %s: %s", com, Listener.Where.c_str(),
                  Listener.Failure.c_str());
        return LineCannotComeUpCode(Listener.FailureErrno);
    }

  private:
    // Until the listener has answered its caller; false when the program must end instead (a signal, or
    // GaveUp()).
    bool Answered(HostWait wait) {
        while (Listener.Waiting()) {
            if (Listener.GaveUp()) return false;
            int ready = wait(nullptr, -1);
            if (ready < 0 && errno == EINTR) {
                if (!GoOnAfterSignal()) return false;
                continue;
            }
            if (ready < 0) return false;
        }
        return true;
    }
    TcpLine& Listener;
};

class PtyWait : public CallerWait {
  public:
    PtyWait(PtyLine& line, unsigned seconds) : Pty(line), Seconds(seconds) {}
    std::string Where() const override { return "pty " + Pty.SlaveName; }

    // As a listener waits for its call, so that the caller's program sees the door's first byte.
    int Await(int com, HostWait wait) override {
        if (Pty.Carrier()) return -1;
        std::string most = Seconds ? " (at most " + std::to_string(Seconds) + " seconds)" : "";
        SysopLogf(LogLevel::Notice, "COM%d: waiting for a caller to open %s%s", com, Pty.SlaveName.c_str(),
                  most.c_str());
        SetNodeActivity(NodeActivity::WaitingForCaller);
        int code = -1;
        if (!Opened(com, wait, code)) return code;
        if (!Pty.Carrier())
            SysopLogf(LogLevel::Notice, "COM%d: nobody opened %s; the door starts without a caller", com,
                      Pty.SlaveName.c_str());
        return -1;
    }

  private:
    // Until a caller's program first opens the pty's slave, or Seconds pass (0: no limit). The master cannot be waited
    // on for the slave's open (it reports POLLHUP the whole time nobody has the slave open); the open is an event on
    // the slave's inode, which inotify reports, and the port's own service looks at the slave at every round. False
    // with the exit code when the program must end instead.
    bool Opened(int com, HostWait wait, int& code) {
        int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0 || inotify_add_watch(watch, Pty.SlaveName.c_str(), IN_OPEN) < 0) {
            int cause = errno;
            if (watch >= 0) close(watch);
            SysopLogf(LogLevel::Error, "COM%d: cannot watch %s for its caller: %s%s", com, Pty.SlaveName.c_str(),
                      std::strerror(cause), OutOfDescriptors(cause) ? "" : "; the door starts without waiting for one");
            if (!OutOfDescriptors(cause)) return true;
            code = LineCannotComeUpCode(cause);
            return false;
        }
        int64_t end = HostNs() + static_cast<int64_t>(Seconds) * NsPerSecond;
        bool go = true;
        // A round that looks without blocking comes first, since an open just before the watch was set is seen only
        // by the port's service, and again after every round whose events were read: each round's service looks at
        // the slave before its events are read, so an open that came in between is in the events read and not in
        // that look. Only a round that read nothing may be followed by one that blocks.
        bool look = true;
        while (!Pty.Carrier()) {
            int timeout = look ? 0 : -1;
            if (!look && Seconds != 0) {
                int64_t left = end - HostNs();
                if (left <= 0) break;
                timeout = static_cast<int>((left + NsPerMs - 1) / NsPerMs);
            }
            pollfd p{watch, POLLIN, 0};
            int ready = wait(&p, timeout);
            if (ready < 0 && errno == EINTR) {
                if (!GoOnAfterSignal()) {
                    go = false;
                    code = SignalExitCode;
                    break;
                }
                continue;
            }
            if (ready < 0) break;
            look = false;
            char events[sizeof(inotify_event) + NAME_MAX + 1];
            while (read(watch, events, sizeof events) > 0)
                look = true;
        }
        close(watch);
        return go;
    }
    PtyLine& Pty;
    unsigned Seconds;
};

} // namespace

OpenedLine OpenListenLine(int com, const ComSetting& s, std::string& error) {
    OpenedLine opened;
    std::unique_ptr<TcpLine> line = ListenTcp(s.Host, s.Port, error);
    if (!line) return opened;
    line->Com = "COM" + std::to_string(com);
    opened.Caller = std::make_unique<ListenerWait>(*line);
    opened.Line = std::move(line);
    return opened;
}

OpenedLine OpenConnectLine(int, const ComSetting& s, std::string& error) {
    return OpenedLine{ConnectTcp(s.Host, s.Port, error), nullptr};
}

OpenedLine OpenPtyLine(int com, const ComSetting& s, std::string& error) {
    OpenedLine opened;
    std::unique_ptr<PtyLine> line = OpenPty(s.Path, error);
    if (!line) return opened;
    std::string linked = line->Link.empty() ? "" : " (linked at " + line->Link + ")";
    SysopLogf(LogLevel::Notice, "COM%d: pty %s%s", com, line->SlaveName.c_str(), linked.c_str());
    opened.Caller = std::make_unique<PtyWait>(*line, s.WaitSeconds);
    opened.Line = std::move(line);
    return opened;
}

OpenedLine OpenDescriptorLine(int, const ComSetting& s, std::string& error) {
    return OpenedLine{OpenFdLine(s.Fd, error), nullptr};
}

OpenedLine OpenTtyLine(int, const ComSetting& s, std::string& error) {
    return OpenedLine{OpenTty(s.Path, error), nullptr};
}

OpenedLine OpenScriptedLine(int, const ComSetting&, std::string&) {
    // The test bench's caller is on the line from the start.
    auto line = std::make_unique<ScriptedLine>();
    line->SetCarrier(true);
    OpenedLine opened;
    opened.Scripted = line.get();
    opened.Line = std::move(line);
    return opened;
}
