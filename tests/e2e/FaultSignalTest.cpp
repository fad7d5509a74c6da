// SIGTERM, SIGHUP and SIGINT at each moment of a run: while the line waits for the caller, while the logo is
// drawn, while the holding screen waits, in a pause prompt, in chat and while EndDoor drains the line. The door is
// started by a shell in the sysop's pty that shows the terminal's modes before and after it, so the test sees what
// the sysop sees: the screen left as the door had it and the modes as they were. The BBS finds its drop file whole
// (as read, or as the door's end wrote it) with nothing beside it, and the caller's line released. SIGHUP is the
// caller's hang-up: once a caller has come, the door ends as on a lost carrier, its drop file written back.
#include "tests/e2e/FaultBench.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace fault;

// The shell between the BBS and the door: the terminal's modes, the door, its exit code, the modes again.
constexpr char Wrapper[] = "stty -a; echo @BEFORE; \"$0\" 1; echo \"@EXIT=$?\"; stty -a; echo @AFTER";

// The exit code of a run ended from outside, as Ctrl-Break ends it; a hang-up ends it as a lost carrier does.
constexpr int SignalExitCode = 255;
constexpr int LostCarrierExitCode = 0;

// The caller's screen has the logo from the top; the sysop's has it below the two rows of the status bar.
constexpr int CallerLogoLastRow = 16;
constexpr int StatusRows = 2;

struct SignalMoment {
    const char* Name;
    const char* Program;
    bool Line;
    const char* BaudRate;
    const char* LineOptions;
    std::function<void(DoorRun&, const BbsNode&)> ToTheMoment;
    const char* LeftShowing; // what the sysop's screen still shows after the end; nullptr: the door never drew
    bool DropWritten;        // the door's end had written the drop file back before the signal
    // Ctrl-Break is acted on at the next console output or key read; an end that has begun reads neither.
    int CtrlBreakCode;
    // Everything queued for the caller leaves within the end's drain, so the caller's screen is the sysop's.
    bool CallerSeesAll;
};

// The door's own process: the shell's only child.
pid_t DoorPid(pid_t shell) {
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    pid_t pid = -1;
    children >> pid;
    return pid;
}

ino_t InodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What the shell printed between two of its marks.
std::string Between(const std::string& output, const std::string& from, const std::string& to) {
    size_t start = from.empty() ? 0 : output.find(from);
    if (start == std::string::npos) return {};
    start += from.size();
    size_t end = output.find(to, start);
    return end == std::string::npos ? std::string{} : output.substr(start, end - start);
}

const SignalMoment Moments[] = {
    {"while the line waits for the caller", "warden", true, "38400", "",
     [](DoorRun&, const BbsNode&) {
         // Start has seen the line's waiting message; the caller has not dialled yet.
     },
     nullptr, false, SignalExitCode, false},
    {"while the logo is drawn", "warden", true, "4800", ",paced",
     [](DoorRun& run, const BbsNode&) {
         ASSERT_TRUE(run.CallerScreen.WaitFor("Warden Holding Terminal")) << run.CallerScreen.Dump();
         ASSERT_FALSE(run.CallerScreen.Shows(LogoText)) << "the logo was already out";
     },
     "Warden Holding Terminal", false, SignalExitCode, true},
    {"while the holding screen waits", "warden", false, "38400", "",
     [](DoorRun& run, const BbsNode&) { ASSERT_TRUE(run.Sysop.WaitFor("HACKER!")) << run.Sysop.Dump(); }, LogoText,
     false, SignalExitCode, false},
    {"in a pause prompt", "menudoor", false, "38400", "",
     [](DoorRun& run, const BbsNode&) { ASSERT_TRUE(run.Sysop.WaitFor(PauseText)) << run.Sysop.Dump(); }, PauseText,
     false, SignalExitCode, false},
    {"in chat", "menudoor", false, "38400", "",
     [](DoorRun& run, const BbsNode&) {
         ASSERT_TRUE(run.Sysop.WaitFor(PauseText)) << run.Sysop.Dump();
         run.Door.Send(SysopF1);
         ASSERT_TRUE(run.Sysop.WaitFor(ChatText)) << run.Sysop.Dump();
         run.Door.Send("half a li");
         ASSERT_TRUE(run.Sysop.WaitFor("half a li")) << run.Sysop.Dump();
     },
     "half a li", false, SignalExitCode, false},
    {"while EndDoor drains the line", "menudoor", true, "300", ",paced",
     [](DoorRun& run, const BbsNode& node) {
         // At 300 bps the page up to its first prompt takes seconds to leave, and the sysop's screen has it at
         // once. Alt-H there ends the door: the drop file is put in place, and the drain waits for the line.
         ASSERT_TRUE(run.Sysop.WaitFor(PauseText)) << run.Sysop.Dump();
         ino_t read = InodeOf(node.DropPath());
         run.Door.Send("\x1Bh");
         ASSERT_TRUE(run.Door.ReadUntil([&](const std::string&) { return InodeOf(node.DropPath()) != read; }, Timeout))
             << "the drop file was not written back";
     },
     PauseText, true, 0, false},
};

struct SignalCase {
    const char* Name;
    int Signal;
};
const SignalCase Signals[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};

TEST(FaultSignal, EveryMomentEndsWithTheTerminalTheLineAndTheDropFileAsTheBbsExpects) {
    for (const SignalMoment& moment : Moments)
        for (const SignalCase& signal : Signals) {
            std::string name = std::string(signal.Name) + " " + moment.Name;
            SCOPED_TRACE(name);
            ScratchFolder folder("fault-signal");
            BbsNode node;
            node.Make(folder.Path, {std::string("LocalMode=") + (moment.Line ? "0" : "1"),
                                    std::string("BaudRate=") + moment.BaudRate});
            DoorRun run;
            ASSERT_TRUE(run.Door.Start({"sh", "-c", Wrapper, RunnableProgram(Built(moment.Program))},
                                       run.BbsEnvironment(node, moment.Line, moment.LineOptions), 80, 25, node.Root));
            ASSERT_TRUE(run.Door.ReadUntilContains("@BEFORE", Timeout)) << run.Door.Output;
            if (moment.Line) {
                ASSERT_TRUE(run.Door.ReadUntilContains("waiting for a caller", Timeout)) << run.Door.Output;
                if (std::string(moment.Name) != "while the line waits for the caller") run.Dial();
            }
            moment.ToTheMoment(run, node);
            if (HasFatalFailure()) return;

            pid_t door = DoorPid(run.Door.Pid);
            ASSERT_GT(door, 0);
            kill(door, signal.Signal);
            ASSERT_TRUE(run.Door.ReadUntilContains("@AFTER", Timeout)) << run.Door.Output;
            EXPECT_EQ(run.Door.Wait(Timeout), 0) << "the shell";

            const std::string& out = run.Door.Output;
            // A hang-up before the caller came ends the wait for one; after, the call ends as a lost carrier.
            bool hangUp = signal.Signal == SIGHUP && std::string(moment.Name) != "while the line waits for the caller";
            int code = signal.Signal == SIGINT ? moment.CtrlBreakCode : hangUp ? LostCarrierExitCode : SignalExitCode;
            EXPECT_EQ(Between(out, "@EXIT=", "\r\n"), std::to_string(code));
            std::string before = Between(out, "", "@BEFORE"), after = Between(out, "@EXIT=", "@AFTER");
            after.erase(0, after.find("\r\n") + 2); // the rest of the shell's line with the exit code
            EXPECT_EQ(after, before) << "the terminal's modes";
            if (moment.LeftShowing) {
                run.Sysop.RenderUpTo(out.find("@EXIT="));
                EXPECT_TRUE(run.Sysop.Shows(moment.LeftShowing)) << run.Sysop.Dump();
            }
            if (moment.Line && run.Caller.Pid > 0) {
                EXPECT_TRUE(run.Caller.ReadUntilContains("Connection closed by foreign host", Timeout))
                    << "the caller's line is released at the end";
            }
            // A caller who has hung up is sent nothing more.
            if (moment.CallerSeesAll && !hangUp) {
                // Up to telnet's own words about the closed connection.
                run.CallerScreen.RenderUpTo(run.Caller.Output.find("Connection closed by foreign host"));
                for (int row = 1; row <= CallerLogoLastRow; ++row) {
                    std::string caller = run.CallerScreen.Rendered->RowText(row);
                    std::string sysop = run.Sysop.Rendered->RowText(row + StatusRows);
                    // Ctrl-Break's caret and C are the local console's own, written over the sysop's screen.
                    size_t caret = sysop.find("^C");
                    if (caret != std::string::npos && caller.size() == sysop.size())
                        sysop.replace(caret, 2, caller, caret, 2);
                    EXPECT_EQ(caller, sysop) << "row " << row << " of the caller's screen\n" << run.CallerScreen.Dump();
                }
            }

            EXPECT_EQ(node.NodeFolder(), std::vector<std::string>{"TWDOOR.1"});
            if (hangUp && !moment.DropWritten) {
                // A chat that was on is one the sysop had with the caller.
                node.ExpectDropFile({SecondsLeftBytes, CarrierLostByte, SysopChattedByte}, name);
                EXPECT_EQ(node.DropAfter().CarrierLost, 1);
                EXPECT_GE(node.DropAfter().SecondsLeft, 3540);
            } else if (moment.DropWritten) {
                node.ExpectDropFile({SecondsLeftBytes}, name);
                EXPECT_GE(node.DropAfter().SecondsLeft, 3540);
            } else {
                EXPECT_EQ(ReadBytes(node.DropPath()), node.Drop) << "the drop file as the BBS wrote it";
            }
        }
}

} // namespace
