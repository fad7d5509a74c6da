// The built example door as a BBS runs it on a line: the sysop's terminal is a pty, the caller is a real telnet
// client in a pty of its own, and both screens are rendered with libvterm. The pause prompt, the menu from both
// sides, chat, the sysop's Alt-H and the caller's hang-up, and the drop file that the door hands back.
#include "door/NodeFields.h"
#include "door/NodeFiles.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/RenderedTerminal.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr char PauseText[] = "(Pause)...Space to Resume:";

class MenuDoorEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = MakeScratchDir("e2e-menudoor");
        std::filesystem::create_directories(Root + "/BBS/NODE1");
        WriteBytes(Root + "/BBS/CONFIG.1",
                   Record(NodeRecordKind::Config,
                          {"DropFilePath=C:\\BBS\\NODE1", "CapturePath=C:\\BBS", "ComPortNumber=1", "StatusFore=15",
                           "StatusBack=1", "MacroText1=@X0EA word from the sysop@X07"}));
        DropBefore =
            Record(NodeRecordKind::Drop, {"UserName=Bob@X4FRED", "UserInfo2=Town@CLS@", "SecondsLeft=" + SecondsLeft,
                                          "Emulation=ANS", "LocalMode=0", "StatusBarOn=1", "BaudRate=38400"});
        // The ranges the door does not read carry the BBS's own bytes, which must come back unchanged.
        for (size_t at = offsetof(DropFileRecord, Unread372); at < offsetof(DropFileRecord, SysopChatted); ++at)
            DropBefore[at] = static_cast<uint8_t>(at * 7);
        WriteBytes(DropPath(), DropBefore);

        int port = FreeLoopbackPort();
        ASSERT_TRUE(DoorProcess.Start({WARDEN_BUILD_DIR "/example/menudoor", "1"},
                                      {{"SYSTEM", "C:\\BBS"},
                                       {"DOOR_DRIVE_C", Root},
                                       {"DOOR_COM1", "listen:127.0.0.1:" + std::to_string(port) + ",telnet"}},
                                      80, 25));
        ASSERT_TRUE(DoorProcess.ReadUntilContains("waiting for a caller", 10000)) << DoorProcess.Output;
        ASSERT_TRUE(CallerProcess.Start({"telnet", "127.0.0.1", std::to_string(port)}, {}, 80, 25));
        ASSERT_TRUE(Caller.WaitFor(PauseText)) << Caller.Dump();
        ASSERT_TRUE(Sysop.WaitFor(PauseText)) << Sysop.Dump();
    }

    void TearDown() override {
        CallerProcess.Kill(SIGKILL);
        DoorProcess.Kill(SIGKILL);
        std::error_code ec;
        std::filesystem::remove_all(Root, ec);
    }

    std::string DropPath() const { return Root + "/BBS/NODE1/TWDOOR.1"; }

    // From the first pause prompt to the menu: the caller answers both prompts of the welcome page.
    void ToTheMenu() {
        CallerProcess.Send(" ");
        ASSERT_TRUE(Caller.WaitFor("the digits 1 to 4")) << Caller.Dump();
        CallerProcess.Send(" ");
        ASSERT_TRUE(Caller.WaitFor("> 1. Read the news")) << Caller.Dump();
        ASSERT_TRUE(Sysop.WaitFor("> 1. Read the news")) << Sysop.Dump();
    }

    // The drop file the door wrote back, checked to differ from the one read only in the fields named.
    DropFileRecord DropAfter(std::initializer_list<std::pair<size_t, size_t>> mayChange) {
        Bytes after = ReadBytes(DropPath());
        DropFileRecord record{};
        EXPECT_EQ(after.size(), sizeof record);
        if (after.size() != sizeof record) return record;
        std::memcpy(&record, after.data(), sizeof record);
        Bytes masked = after;
        for (auto [offset, size] : mayChange)
            std::memcpy(masked.data() + offset, DropBefore.data() + offset, size);
        for (size_t i = 0; i < masked.size(); ++i)
            EXPECT_EQ(masked[i], DropBefore[i]) << "drop file byte " << i << " changed";
        return record;
    }

    std::string SecondsLeft = "3600";
    std::string Root;
    Bytes DropBefore;
    PtyProcess DoorProcess, CallerProcess;
    RenderedTerminal Sysop{DoorProcess}, Caller{CallerProcess};
};

TEST_F(MenuDoorEndToEnd, CallerAnswersThePausePrompt) {
    EXPECT_FALSE(Caller.Shows("the digits 1 to 4")) << "the page waits at the prompt";
    CallerProcess.Send(" ");
    ASSERT_TRUE(Caller.WaitFor("the digits 1 to 4")) << Caller.Dump();
    ASSERT_TRUE(Sysop.WaitFor("the digits 1 to 4")) << Sysop.Dump();
    EXPECT_TRUE(Caller.Shows("Press Enter or the space bar to go on."));
}

TEST_F(MenuDoorEndToEnd, MenuMovesWithTheCursorKeysOfBothSides) {
    ToTheMenu();
    CallerProcess.Send(CallerDown);
    ASSERT_TRUE(Caller.WaitFor("> 2. How much time is left")) << Caller.Dump();
    ASSERT_TRUE(Sysop.WaitFor("> 2. How much time is left")) << Sysop.Dump();
    DoorProcess.Send(SysopDown);
    ASSERT_TRUE(Caller.WaitFor("> 3. What the sysop's keys do")) << Caller.Dump();
    ASSERT_TRUE(Sysop.WaitFor("> 3. What the sysop's keys do")) << Sysop.Dump();
    CallerProcess.Send(CallerUp);
    ASSERT_TRUE(Caller.WaitFor("> 2. How much time is left")) << Caller.Dump();
    CallerProcess.Send("\r");
    ASSERT_TRUE(Caller.WaitFor("minutes left.")) << Caller.Dump();
    ASSERT_TRUE(Sysop.WaitFor("minutes left.")) << Sysop.Dump();
    // The caller's name and second line with "@" codes in them, shown as typed on both screens.
    EXPECT_TRUE(Caller.Shows("Bob@X4FRED of Town@CLS@")) << Caller.Dump();
    EXPECT_TRUE(Sysop.Shows("Bob@X4FRED of Town@CLS@")) << Sysop.Dump();
}

TEST_F(MenuDoorEndToEnd, ChatWithBothSidesTypingEndsOnExit) {
    ToTheMenu();
    DoorProcess.Send(SysopF1);
    ASSERT_TRUE(Caller.WaitFor("This is Sysop, How can I help you?")) << Caller.Dump();
    ASSERT_TRUE(Sysop.WaitFor("This is Sysop, How can I help you?")) << Sysop.Dump();
    CallerProcess.Send("hello sysop\r");
    ASSERT_TRUE(Sysop.WaitFor("hello sysop")) << Sysop.Dump();
    DoorProcess.Send("hello caller\r");
    ASSERT_TRUE(Caller.WaitFor("hello caller")) << Caller.Dump();
    CallerProcess.Send("EXIT\r");
    ASSERT_TRUE(Caller.WaitFor("hello caller")) << Caller.Dump();
    // The chat stays on the screen until the next key brings the menu back.
    CallerProcess.Send(" ");
    ASSERT_TRUE(Sysop.WaitFor("Warden menu door")) << "the menu comes back after the chat\n" << Sysop.Dump();
    ASSERT_TRUE(Caller.WaitFor("> 1. Read the news")) << Caller.Dump();
    // The chat left its mark for the BBS, which the door writes back when it ends.
    DoorProcess.Send(SysopAltH);
    EXPECT_EQ(DoorProcess.Wait(10000), 0);
    DropFileRecord after =
        DropAfter({{offsetof(DropFileRecord, SecondsLeft), 4}, {offsetof(DropFileRecord, SysopChatted), 1}});
    EXPECT_EQ(after.SysopChatted, 1);
}

// The sysop's canned text is for the caller to read: it stays on both screens, and the caller's next key only
// brings the menu back, choosing nothing.
TEST_F(MenuDoorEndToEnd, ASysopsCannedTextStaysUntilTheCallersNextKey) {
    ToTheMenu();
    CallerProcess.Send(CallerDown);
    ASSERT_TRUE(Caller.WaitFor("> 2. How much time is left")) << Caller.Dump();
    DoorProcess.Send("\x1B[1;2P"); // Shift-F1 on the sysop's xterm: canned text 1
    ASSERT_TRUE(Caller.WaitFor("A word from the sysop")) << Caller.Dump();
    ASSERT_TRUE(Sysop.WaitFor("A word from the sysop")) << Sysop.Dump();
    // The menu is not drawn over it while nobody presses a key: the stream stays still.
    size_t before = CallerProcess.Output.size();
    CallerProcess.ReadUntil([&](const std::string& out) { return out.size() > before; }, 1500);
    EXPECT_EQ(CallerProcess.Output.size(), before) << Caller.Dump();
    EXPECT_TRUE(Caller.Shows("A word from the sysop"));
    CallerProcess.Send("\r");
    ASSERT_TRUE(Caller.WaitFor([](RenderedTerminal& t) { return !t.Shows("A word from the sysop"); }, 10000))
        << Caller.Dump();
    ASSERT_TRUE(Caller.WaitFor("> 2. How much time is left")) << Caller.Dump();
    EXPECT_FALSE(Caller.Shows("minutes left.")) << "the key that brought the menu back chose an item";
}

TEST_F(MenuDoorEndToEnd, AltHWritesTheDropFileBackWithTheTimeLeft) {
    ToTheMenu();
    DoorProcess.Send(SysopAltH);
    EXPECT_EQ(DoorProcess.Wait(10000), 0);
    DropFileRecord after = DropAfter({{offsetof(DropFileRecord, SecondsLeft), 4}});
    EXPECT_LE(after.SecondsLeft, 3600);
    EXPECT_GE(after.SecondsLeft, 3540) << "the run took well under a minute";
    EXPECT_EQ(after.CarrierLost, 0);
}

TEST_F(MenuDoorEndToEnd, CallerHangingUpEndsTheDoorWithCarrierLost) {
    ToTheMenu();
    CallerProcess.Kill(SIGKILL);
    EXPECT_EQ(DoorProcess.Wait(10000), 0);
    DropFileRecord after =
        DropAfter({{offsetof(DropFileRecord, SecondsLeft), 4}, {offsetof(DropFileRecord, CarrierLost), 1}});
    EXPECT_EQ(after.CarrierLost, 1);
    EXPECT_GE(after.SecondsLeft, 3540);
}

// A caller with a few seconds left: the warning comes at once, and the door ends by itself when the time is up.
class MenuDoorShortTime : public MenuDoorEndToEnd {
  protected:
    void SetUp() override {
        SecondsLeft = "4";
        MenuDoorEndToEnd::SetUp();
    }
};

TEST_F(MenuDoorShortTime, WarnsAndEndsWhenTheTimeIsUp) {
    ASSERT_TRUE(Caller.WaitFor("Warning only 2 minutes left!!!")) << Caller.Dump();
    ASSERT_TRUE(Sysop.WaitFor("Warning only 2 minutes left!!!")) << Sysop.Dump();
    EXPECT_EQ(DoorProcess.Wait(15000), 0);
    DropFileRecord after = DropAfter({{offsetof(DropFileRecord, SecondsLeft), 4}});
    EXPECT_LE(after.SecondsLeft, 0) << "the time left that the BBS gets back";
}

} // namespace
