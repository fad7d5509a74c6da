// Doors as Linux BBSes run them: on a pty the BBS bridges to its caller (the door's standard input, output and
// error, its controlling terminal), told of the caller's hang-up with SIGHUP; through warden-run with the line on
// its command line; and, over telnet, a second door of the same call after the BBS's menu. The BBS is the small
// launcher of tests/support/BbsLauncher.h; the caller a loopback connection that this test drives.
#include "door/NodeFiles.h"
#include "tests/support/BbsLauncher.h"
#include "tests/support/DatagramLog.h"
#include "tests/support/Emulator.h"
#include "tests/support/NodeRecords.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Timeout = 20000;
constexpr char PauseText[] = "Space to Resume"; // the pause prompt, whose words come between colour codes
constexpr char MenuPrompt[] = "Cursor keys and Enter, or Q to leave";
constexpr char CallerDown[] = "\x1B[B";

// The door as the launcher starts it (in a cross build, a script that starts it under the emulator).
const std::string MenuDoor = RunnableProgram(WARDEN_BUILD_DIR "/example/menudoor");

// The stream up to the end of the first pause prompt: everything the door sends before it waits for a key.
std::string UpToThePause(const std::string& stream) {
    size_t at = stream.find(PauseText);
    return at == std::string::npos ? stream : stream.substr(0, at + std::strlen(PauseText));
}

size_t Count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class UnderABbs : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = MakeScratchDir("under-a-bbs");
        ASSERT_TRUE(MakeSampleBbs(Root, "LocalMode=0"));
        // The door's lines for the sysop go to the system log where standard error is the caller's: a private one.
        ASSERT_NO_FATAL_FAILURE(BindDatagramLog(Root + "/log", LogFd));
    }
    void TearDown() override {
        if (LogFd >= 0) close(LogFd);
        std::filesystem::remove_all(Root);
    }
    // The BBS's environment for a door on its pty, standard input and output the door's line.
    Environment Bbs(const std::string& line = "fd:0") const {
        return {{"SYSTEM", "C:\\BBS"},      {"DOOR_DRIVE_C", Root}, {"DOOR_COM1", line},
                {"DOOR_CONSOLE_DIR", Root}, {"TERM", "xterm"},      {"DOOR_SYSLOG_SOCKET", Root + "/log"}};
    }
    std::string DropPath() const { return Root + "/BBS/NODE1/TWDOOR.1"; }
    std::string Root;
    int LogFd = -1;
};

// The BBS's pty is the caller's line, not the sysop's screen, whether it is the door's standard input, output and
// error (fd:0) or handed down as descriptor 3 (fd:3): the caller gets exactly what a caller on a socket gets (no
// status bar, no second copy of the screen), every key once and unechoed, and the hang-up ends the door as a lost
// carrier does, its drop file written back and the pty given back in the modes the BBS had it in.
TEST_F(UnderABbs, ADoorOnTheBbssPtyIsTheCallersAndEndsOnTheHangUpSignal) {
    const struct {
        const char* Name;
        const char* Line;
        std::vector<int> SlaveAs;
    } cases[] = {
        {"standard input, output and error", "fd:0", {0, 1, 2}},
        {"descriptor 3", "fd:3", {3}},
    };
    std::string socketCaller = SocketCallerBytes(
        {MenuDoor, "1"}, Bbs(), [](const std::string& got) { return got.find(PauseText) != std::string::npos; },
        Timeout);
    ASSERT_NE(socketCaller.find(PauseText), std::string::npos) << socketCaller;
    Bytes drop = ReadBytes(DropPath());
    DropFileRecord before{};
    std::memcpy(&before, drop.data(), sizeof before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(DropPath(), drop);
        BbsLauncher bbs;
        bbs.SlaveAs = c.SlaveAs;
        ASSERT_TRUE(bbs.Start({MenuDoor, "1"}, Bbs(c.Line)));
        ASSERT_TRUE(bbs.BridgeUntilContains(PauseText, Timeout)) << bbs.CallerGot;
        EXPECT_EQ(UpToThePause(bbs.CallerGot), UpToThePause(socketCaller)) << "the pty caller's bytes";
        EXPECT_EQ(bbs.CallerGot.find("SecLvl"), std::string::npos) << "the sysop's status bar reached the caller";

        bbs.CallerSends(" ");
        ASSERT_TRUE(bbs.BridgeUntil([](const std::string& got) { return Count(got, PauseText) == 2; }, Timeout));
        bbs.CallerSends(" ");
        ASSERT_TRUE(bbs.BridgeUntilContains(MenuPrompt, Timeout)) << bbs.CallerGot;
        // Each cursor key moves the menu by one item: none is lost, none taken twice, none echoed by the pty.
        bbs.CallerSends(CallerDown);
        ASSERT_TRUE(bbs.BridgeUntilContains(" > 2. ", Timeout)) << bbs.CallerGot;
        bbs.CallerSends(CallerDown);
        ASSERT_TRUE(bbs.BridgeUntilContains(" > 3. ", Timeout)) << bbs.CallerGot;
        bbs.BridgeUntil([](const std::string&) { return false; }, 300);
        EXPECT_EQ(bbs.CallerGot.find(" > 4. "), std::string::npos) << "a key came twice";
        EXPECT_EQ(bbs.CallerGot.find("^["), std::string::npos) << "the pty echoed a key";
        EXPECT_EQ(Count(bbs.CallerGot, PauseText), 2u) << "a space came twice";

        bbs.CallerHangsUp();
        EXPECT_EQ(bbs.WaitForDoor(Timeout), 0);
        DropFileRecord after = ReadDropRecord(DropPath());
        EXPECT_EQ(+after.CarrierLost, 1) << "the drop file was not written back as after a lost carrier";
        EXPECT_LE(+after.SecondsLeft, +before.SecondsLeft);
        EXPECT_GT(+after.SecondsLeft, before.SecondsLeft - 300);
        EXPECT_TRUE(SameModes(bbs.ModesNow(), bbs.ModesBefore)) << "the pty is not in the modes the BBS gave";
    }
}

// A BBS may signal the hang-up before the door could take it (SIGHUP held back by the BBS, or sent while the door
// still starts): the door still ends as a lost carrier, with its drop file written back.
TEST_F(UnderABbs, AHangUpBeforeTheDoorIsReadyStillWritesTheDropFileBack) {
    BbsLauncher bbs;
    ASSERT_TRUE(bbs.Start({MenuDoor, "1"}, Bbs(), true));
    EXPECT_EQ(bbs.WaitForDoor(Timeout), 0) << bbs.CallerGot;
    EXPECT_EQ(+ReadDropRecord(DropPath()).CarrierLost, 1);
    EXPECT_EQ(bbs.CallerGot.find(PauseText), std::string::npos) << "the door ran on after the hang-up";
    EXPECT_TRUE(SameModes(bbs.ModesNow(), bbs.ModesBefore));
}

// warden-run on the BBS's pty, its line on the command line (a BBS that replaces the whole environment sets no
// WARDEN_RUN_COMn), with a drop file in lower case and LF line ends as Linux BBSes write them, and a BBS folder
// that warden-run makes. The hang-up signal reaches the door through warden-run; the door's end writes its record
// back, and the DOOR.SYS gets the time the door left.
TEST_F(UnderABbs, WardenRunPassesTheHangUpToTheDoorAndTheTimeIsWrittenBack) {
    std::vector<std::string> lines = {"COM1:",    "38400",      "8",      "1",        "38400",    "Y",      "N",   "Y",
                                      "Y",        "Ada Caller", "London", "555-0100", "555-0101", "s3cret", "30",  "12",
                                      "01/02/26", "2700",       "45",     "GR",       "24",       "N",      "1",   "1",
                                      "12/31/26", "17",         "Z",      "4",        "9",        "100",    "5000"};
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    std::string dropFile = Root + "/door.sys", folder = Root + "/node1";
    WriteBytes(dropFile, Bytes(text.begin(), text.end()));

    BbsLauncher bbs;
    Environment env = {{"TMPDIR", Root}, {"DOOR_CONSOLE_DIR", Root}, {"DOOR_SYSLOG_SOCKET", Root + "/log"}};
    ASSERT_TRUE(
        bbs.Start({WARDEN_BUILD_DIR "/warden-run", "--line", "fd:0", "--bbs", folder, dropFile, MenuDoor}, env));
    ASSERT_TRUE(bbs.BridgeUntilContains(PauseText, Timeout)) << bbs.CallerGot;
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the BBS folder warden-run made";

    bbs.CallerHangsUp();
    EXPECT_EQ(bbs.WaitForDoor(Timeout), 0) << bbs.CallerGot;
    DropFileRecord record = ReadDropRecord(folder + "/BBS/NODE1/TWDOOR.1");
    EXPECT_EQ(+record.CarrierLost, 1);
    std::vector<std::string> after = Rows(ReadText(dropFile));
    ASSERT_EQ(after.size(), lines.size());
    EXPECT_EQ(after[17], std::to_string(+record.SecondsLeft)) << "line 18: the seconds the door left";
    EXPECT_EQ(after[18], std::to_string(record.SecondsLeft / 60)) << "line 19: the minutes";
    for (size_t i = 0; i < lines.size(); ++i)
        if (i != 17 && i != 18) {
            EXPECT_EQ(after[i], lines[i]) << "line " << i + 1;
        }
    EXPECT_TRUE(SameModes(bbs.ModesNow(), bbs.ModesBefore));
}

// The hang-up held back by the BBS and sent at once reaches warden-run before its door exists: the door is still
// started and told, and ends as a lost carrier with its record written back.
TEST_F(UnderABbs, WardenRunStartsTheDoorForAHangUpThatCameFirst) {
    std::string text = "0\n0\n0\nBBS\n1\nAda\nada\n20\n45\n1\n1\n", folder = Root + "/node1";
    WriteBytes(Root + "/door32.sys", Bytes(text.begin(), text.end()));
    BbsLauncher bbs;
    Environment env = {{"TMPDIR", Root}, {"DOOR_CONSOLE_DIR", Root}, {"DOOR_SYSLOG_SOCKET", Root + "/log"}};
    ASSERT_TRUE(
        bbs.Start({WARDEN_BUILD_DIR "/warden-run", "--bbs", folder, Root + "/door32.sys", MenuDoor}, env, true));
    EXPECT_EQ(bbs.WaitForDoor(Timeout), 0) << bbs.CallerGot;
    EXPECT_EQ(+ReadDropRecord(folder + "/BBS/NODE1/TWDOOR.1").CarrierLost, 1);
}

// The caller's side of telnet as Debian's client keeps it through one call: the terminal-type option, once on,
// stays on when the BBS hands the connection to the next door, so that door's DO TERMINAL-TYPE is nothing new and
// gets no answer; each SEND gets the name.
struct TelnetCaller {
    int Fd;
    bool TypeOn = false;
    std::string Pending{};

    void Answer(std::string_view bytes) { (void)!write(Fd, bytes.data(), bytes.size()); }
    // Reads what the door sent and answers the terminal-type negotiation in it.
    void Serve(int waitMs) {
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return;
        char buffer[4096];
        ssize_t n = read(Fd, buffer, sizeof buffer);
        if (n <= 0) return;
        Pending.append(buffer, static_cast<size_t>(n));
        const std::string Do = "\xFF\xFD\x18", Send = "\xFF\xFA\x18\x01\xFF\xF0";
        for (;;) {
            size_t d = Pending.find(Do), s = Pending.find(Send);
            if (d == std::string::npos && s == std::string::npos) break;
            if (d < s) {
                if (!TypeOn) Answer("\xFF\xFB\x18");
                TypeOn = true;
                Pending.erase(0, d + Do.size());
            } else {
                Answer(std::string("\xFF\xFA\x18\x00XTERM\xFF\xF0", 11));
                Pending.erase(0, s + Send.size());
            }
        }
        // What cannot hold the start of a request any more is done with.
        if (Pending.size() > Send.size()) Pending.erase(0, Pending.size() - Send.size());
    }
};

// Everything the log socket holds now.
std::string ReadLog(int fd) {
    std::string all;
    char buffer[2048];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        all.append(buffer, static_cast<size_t>(n)).push_back('\n');
    return all;
}

TEST_F(UnderABbs, ASecondDoorOfTheCallLearnsTheTerminalTypeFromACallerWithTheOptionOn) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    TelnetCaller caller{pair[0]};
    for (int door = 1; door <= 2; ++door) {
        SCOPED_TRACE("door " + std::to_string(door));
        pid_t pid = fork();
        if (pid == 0) {
            // The BBS hands the caller's connection down as descriptor 3; the door has no terminal.
            setsid();
            dup2(pair[1], 3);
            OutputToLog(Root + "/door.log");
            Environment env = Bbs("fd:3,telnet");
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            ExecOrExit({WARDEN_BUILD_DIR "/warden", "1"});
        }
        ASSERT_GT(pid, 0);
        std::string log;
        for (int waited = 0; waited < Timeout && log.find("COM1: the caller") == std::string::npos; waited += 50) {
            caller.Serve(50);
            log += ReadLog(LogFd) + ReadText(Root + "/door.log");
        }
        EXPECT_NE(log.find("COM1: the caller's terminal is XTERM"), std::string::npos) << log;
        kill(pid, SIGTERM);
        EXPECT_EQ(WaitForExit(pid, Timeout), 255);
        std::filesystem::remove(Root + "/door.log");
    }
    close(pair[0]);
    close(pair[1]);
}

} // namespace
