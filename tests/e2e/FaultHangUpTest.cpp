// A caller who hangs up at any moment of a door run on a telnet line. The menu door finds the carrier gone and
// hands the BBS a drop file that says so, with the time left and every other byte as the BBS wrote it. The holding
// screen never looks at the carrier: it goes on until the sysop's key and leaves the drop file exactly as read.
#include "tests/e2e/FaultBench.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace fault;

struct HangUpCase {
    const char* Name;
    const char* Program;
    const char* BaudRate;
    const char* LineOptions;
    std::function<void(DoorRun&)> ToTheMoment; // brings the run to where the caller hangs up
};

// From the first pause prompt to the menu: the caller answers both prompts of the welcome page.
void ToTheMenu(DoorRun& run) {
    AnswerTheWelcomePage(run.CallerScreen, [&run](const char* key) { run.Caller.Send(key); });
}

const HangUpCase MenuDoorCases[] = {
    {"while the welcome page is drawn", "menudoor", "1200", ",paced",
     [](DoorRun& run) {
         // At 1200 bps the page takes seconds to reach the first prompt; the caller leaves after its first line.
         ASSERT_TRUE(run.CallerScreen.WaitFor("Warden menu door")) << run.CallerScreen.Dump();
         ASSERT_FALSE(run.CallerScreen.Shows(PauseText)) << "the page was already out";
     }},
    {"in a pause prompt", "menudoor", "38400", "",
     [](DoorRun& run) { ASSERT_TRUE(run.CallerScreen.WaitFor(PauseText)) << run.CallerScreen.Dump(); }},
    {"between the ESC of a cursor key and its two bytes", "menudoor", "38400", "",
     [](DoorRun& run) {
         ToTheMenu(run);
         run.Caller.Send("\x1B");
     }},
    {"in chat, halfway through a line", "menudoor", "38400", "",
     [](DoorRun& run) {
         ToTheMenu(run);
         run.Door.Send(SysopF1);
         ASSERT_TRUE(run.CallerScreen.WaitFor(ChatText)) << run.CallerScreen.Dump();
         run.Caller.Send("hello sys");
         ASSERT_TRUE(run.Sysop.WaitFor("hello sys")) << run.Sysop.Dump();
     }},
};

const HangUpCase HoldingScreenCases[] = {
    {"while the logo is drawn", "warden", "4800", ",paced",
     [](DoorRun& run) {
         // At 4800 bps the logo takes seconds; the caller leaves once its top rows are in.
         ASSERT_TRUE(run.CallerScreen.WaitFor("Warden Holding Terminal")) << run.CallerScreen.Dump();
         ASSERT_FALSE(run.CallerScreen.Shows(LogoText)) << "the logo was already out";
     }},
    {"while it waits for the sysop", "warden", "38400", "",
     [](DoorRun& run) { ASSERT_TRUE(run.CallerScreen.WaitFor("HACKER!")) << run.CallerScreen.Dump(); }},
};

TEST(FaultHangUp, TheMenuDoorHandsBackCarrierLostAndTheTimeLeft) {
    for (const HangUpCase& c : MenuDoorCases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder("fault-hangup");
        BbsNode node;
        node.Make(folder.Path, {"LocalMode=0", std::string("BaudRate=") + c.BaudRate});
        DoorRun run;
        run.Start(c.Program, node, true, c.LineOptions);
        c.ToTheMoment(run);
        if (HasFatalFailure()) return;
        run.Caller.Kill(SIGKILL); // the connection drops with the client
        EXPECT_EQ(run.Door.Wait(Timeout), 0) << run.Sysop.Dump();
        // A chat leaves its own mark, which the BBS gets as well.
        node.ExpectDropFile({SecondsLeftBytes, CarrierLostByte, SysopChattedByte}, c.Name);
        DropFileRecord after = node.DropAfter();
        EXPECT_EQ(after.CarrierLost, 1);
        EXPECT_LE(after.SecondsLeft, 3600);
        EXPECT_GE(after.SecondsLeft, 3540) << "the run took well under a minute";
        EXPECT_EQ(after.SysopChatted, std::string(c.Name).starts_with("in chat") ? 1 : 0);
        EXPECT_EQ(node.NodeFolder(), std::vector<std::string>{"TWDOOR.1"});
    }
}

TEST(FaultHangUp, TheHoldingScreenGoesOnUntilTheSysopsKeyAndChangesNothing) {
    for (const HangUpCase& c : HoldingScreenCases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder("fault-hangup");
        BbsNode node;
        node.Make(folder.Path, {"LocalMode=0", std::string("BaudRate=") + c.BaudRate});
        DoorRun run;
        run.Start(c.Program, node, true, c.LineOptions);
        c.ToTheMoment(run);
        if (HasFatalFailure()) return;
        run.Caller.Kill(SIGKILL);
        // The logo is finished and the letters keep coming and going on the sysop's screen.
        ASSERT_TRUE(run.Sysop.WaitFor(LogoText)) << run.Sysop.Dump();
        ASSERT_TRUE(run.Sysop.WaitFor("HACKER!")) << run.Sysop.Dump();
        size_t before = run.Door.Output.size();
        EXPECT_TRUE(run.Door.ReadUntil([&](const std::string& out) { return out.size() > before + 200; }, Timeout))
            << "the animation stopped after the hang-up";
        run.Door.Send("x");
        EXPECT_EQ(run.Door.Wait(Timeout), 0);
        node.ExpectDropFile({}, c.Name);
        EXPECT_EQ(node.NodeFolder(), std::vector<std::string>{"TWDOOR.1"});
    }
}

} // namespace
