// warden-run started as a Linux BBS starts a door: the caller's telnet connection answered by the "BBS" (this
// test), its socket handed down to the launcher with the drop file, the sysop's terminal a pty. Every format
// reaches the door with its caller, the records the launcher made say what the drop file said, its private
// folder goes when the door ends (and, after a launcher killed outright, at the next start), the door does not
// outlive the launcher, and a DOOR.SYS gets back the time the door left, in the file that was read and no other.
#include "door/NodeFiles.h"
#include "tests/support/Emulator.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/RenderedTerminal.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Timeout = 15000;
constexpr int SocketNumber = 5; // the handle the DOOR32.SYS fixture names
constexpr char LogoText[] = "W8ing for SysOp to hit a key";
constexpr char PauseText[] = "(Pause)...Space to Resume:";
constexpr char SysopPgUp[] = "\x1B[5~";

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return text;
}

std::string DoorSys() {
    std::vector<std::string> l = {"COM1:",    "38400",      "8",      "1",        "38400",    "Y",      "N",   "Y",
                                  "Y",        "Ada Caller", "London", "555-0100", "555-0101", "s3cret", "30",  "12",
                                  "01/02/26", "2700",       "45",     "GR",       "24",       "N",      "1",   "1",
                                  "12/31/26", "17",         "Z",      "4",        "9",        "100",    "5000"};
    return Join(l);
}

struct FormatCase {
    const char* Name;
    const char* File;
    std::string Text;
    bool ComMapped; // the sysop maps the drop file's COM1 to the handed socket
    const char* UserName;
    int SecondsLeft;
};

std::vector<FormatCase> Formats() {
    return {
        {"DOOR32.SYS", "door32.sys",
         Join({"2", std::to_string(SocketNumber), "115200", "Mystic", "17", "Ada Lovelace", "ada", "20", "45", "1",
               "1"}),
         false, "Ada Lovelace", 2700},
        {"DOOR.SYS", "DOOR.SYS", DoorSys(), true, "Ada Caller", 2700},
        {"DORINFO1.DEF", "DORINFO1.DEF",
         Join({"Warden BBS", "Sid", "Sysop", "COM1", "38400 BAUD,N,8,1", "0", "Grace", "Hopper", "Arlington", "1", "40",
               "30", "-1"}),
         true, "Grace Hopper", 1800},
        {"CHAIN.TXT", "CHAIN.TXT",
         Join({"17",         "ada",        "Ada Chain", "",        "36",    "F", "100",        "01/02/26",
               "80",         "25",         "55",        "0",       "0",     "1", "1",          "5400",
               "/bbs/text/", "/bbs/data/", "log.txt",   "sys.log", "38400", "1", "Warden BBS", "Sid",
               "3600",       "0",          "10",        "2",       "20",    "3", "8N1"}),
         true, "Ada Chain", 5400},
    };
}

// The BBS's side of a call: Debian's telnet client dials a loopback port and the BBS answers it, holding the
// connected socket to hand to the door.
struct Call {
    PtyProcess Caller;
    RenderedTerminal Screen{Caller, Timeout};
    int Socket = -1;

    bool Answer() {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close(listener);
            return false;
        }
        std::string port = std::to_string(ntohs(addr.sin_port));
        bool dialled = Caller.Start({"telnet", "127.0.0.1", port}, {{"TERM", "ansi"}}, 80, 25);
        pollfd p{listener, POLLIN, 0};
        if (dialled && poll(&p, 1, Timeout) == 1) Socket = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        return Socket >= 0;
    }
    ~Call() {
        if (Socket >= 0) close(Socket);
    }
};

// The door as the launcher is to start it. Emulated, the launcher cannot start a program of the build itself (the
// kernel here does not run it): it is given the door as a script that starts it under the emulator, in place of
// finding the holding screen beside itself.
std::vector<std::string> DoorArgs(std::vector<std::string> door) {
    if (Emulator().empty()) return door;
    if (door.empty()) door = {WARDEN_BUILD_DIR "/warden"};
    door[0] = RunnableProgram(door[0]);
    return door;
}

class WardenRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Dir = MakeScratchDir("warden-run");
        Tmp = Dir + "/tmp";
        std::filesystem::create_directories(Tmp);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    // The launcher in the sysop's pty, with the caller's socket handed down as descriptor SocketNumber.
    bool Launch(PtyProcess& launcher, Call& call, const std::string& dropFile, bool comMapped,
                std::vector<std::string> door = {}) {
        launcher.Handed = {{call.Socket, SocketNumber}};
        Environment env = {{"TMPDIR", Tmp}, {"TERM", "xterm"}, {"DOOR_CONSOLE_DIR", Dir}};
        if (comMapped) env.emplace_back("WARDEN_RUN_COM1", "fd:" + std::to_string(SocketNumber) + ",telnet");
        std::vector<std::string> argv = {WARDEN_BUILD_DIR "/warden-run", dropFile};
        door = DoorArgs(door);
        argv.insert(argv.end(), door.begin(), door.end());
        bool started = launcher.Start(argv, env, 80, 25, Dir);
        // The door has the socket now; the BBS's copy is closed, so the line ends when the door's does.
        close(call.Socket);
        call.Socket = -1;
        return started;
    }
    // The example menu door launched for the caller, up to its pause on the caller's screen.
    void LaunchMenuDoor(PtyProcess& launcher, Call& call, const std::string& dropFile) {
        ASSERT_TRUE(call.Answer());
        ASSERT_TRUE(Launch(launcher, call, dropFile, true, {WARDEN_BUILD_DIR "/example/menudoor"}));
        call.Screen.Start = "\x1B[2J";
        ASSERT_TRUE(call.Screen.WaitFor(PauseText)) << call.Screen.Dump() << launcher.Output;
    }
    // The launcher's private folder while the door runs, or empty.
    std::vector<std::filesystem::path> PrivateFolders() const {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(Tmp))
            found.push_back(e.path());
        return found;
    }
    std::string Dir, Tmp;
};

DropFileRecord DropRecordIn(const std::filesystem::path& folder) {
    return ReadDropRecord((folder / "BBS/NODE1/TWDOOR.1").string());
}

TEST_F(WardenRunTest, EveryFormatBringsItsTelnetCallerToTheHoldingScreen) {
    for (const FormatCase& f : Formats()) {
        SCOPED_TRACE(f.Name);
        std::string drop = Dir + "/" + f.File;
        WriteBytes(drop, Bytes(f.Text.begin(), f.Text.end()));
        Call call;
        ASSERT_TRUE(call.Answer());
        PtyProcess launcher;
        RenderedTerminal sysop(launcher, Timeout);
        ASSERT_TRUE(Launch(launcher, call, drop, f.ComMapped));

        call.Screen.Start = "\x1B[2J";
        ASSERT_TRUE(call.Screen.WaitFor(LogoText)) << call.Screen.Dump() << launcher.Output;
        // The status bar on the sysop's screen carries the caller's name from the drop file.
        ASSERT_TRUE(sysop.WaitFor(f.UserName)) << sysop.Dump();

        std::vector<std::filesystem::path> folders = PrivateFolders();
        ASSERT_EQ(folders.size(), 1u);
        struct stat st {};
        ASSERT_EQ(stat(folders[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        DropFileRecord record = DropRecordIn(folders[0]);
        EXPECT_EQ(record.UserName.View(), f.UserName);
        EXPECT_EQ(+record.SecondsLeft, f.SecondsLeft); // the fields are unaligned in the packed record
        EXPECT_EQ(+record.LocalMode, 0);
        EXPECT_EQ(record.Emulation.View(), "ANS");
        EXPECT_EQ(+record.BaudRate, f.Name == std::string("DOOR32.SYS") ? 115200 : 38400);

        launcher.Send("x");
        EXPECT_EQ(launcher.Wait(Timeout), 0) << launcher.Output;
        EXPECT_TRUE(PrivateFolders().empty()) << "the private folder outlived the door";
        // The holding screen leaves the time as it was, so nothing is written back.
        EXPECT_EQ(ReadText(drop), f.Text);
    }
}

TEST_F(WardenRunTest, ADoorSysGetsTheTimeTheDoorLeftAndKeepsEveryOtherByte) {
    std::string drop = Dir + "/DOOR.SYS";
    std::string text = DoorSys();
    WriteBytes(drop, Bytes(text.begin(), text.end()));
    Call call;
    PtyProcess launcher;
    RenderedTerminal sysop(launcher, Timeout);
    ASSERT_NO_FATAL_FAILURE(LaunchMenuDoor(launcher, call, drop));
    // Five minutes more from the sysop, then Alt-H ends the door through its orderly end.
    launcher.Send(SysopPgUp);
    ASSERT_TRUE(sysop.WaitFor("49")) << sysop.Dump();
    launcher.Send(SysopAltH);
    EXPECT_EQ(launcher.Wait(Timeout), 0) << launcher.Output;

    std::string after = ReadText(drop);
    size_t cut = 0;
    for (int line = 0; line < 17; ++line)
        cut = text.find("\r\n", cut) + 2;
    ASSERT_EQ(after.substr(0, cut), text.substr(0, cut));
    size_t secondsEnd = after.find("\r\n", cut);
    int seconds = std::atoi(after.substr(cut, secondsEnd - cut).c_str());
    EXPECT_GT(seconds, 2700 + 300 - 60) << after;
    EXPECT_LE(seconds, 2700 + 300);
    size_t minutesEnd = after.find("\r\n", secondsEnd + 2);
    EXPECT_EQ(after.substr(secondsEnd + 2, minutesEnd - secondsEnd - 2), std::to_string(seconds / 60));
    size_t rest = text.find("\r\n", text.find("\r\n", cut) + 2) + 2;
    EXPECT_EQ(after.substr(minutesEnd + 2), text.substr(rest));
}

TEST_F(WardenRunTest, ASignalEndsTheDoorAndTheFolderGoesWithIt) {
    std::string drop = Dir + "/door32.sys";
    std::string text =
        Join({"2", std::to_string(SocketNumber), "115200", "BBS", "1", "Ada", "ada", "20", "45", "1", "1"});
    WriteBytes(drop, Bytes(text.begin(), text.end()));
    Call call;
    ASSERT_TRUE(call.Answer());
    PtyProcess launcher;
    ASSERT_TRUE(Launch(launcher, call, drop, false));
    call.Screen.Start = "\x1B[2J";
    ASSERT_TRUE(call.Screen.WaitFor(LogoText)) << launcher.Output;
    launcher.Kill(SIGTERM);
    // The kit's end on SIGTERM, passed back through the launcher.
    EXPECT_EQ(launcher.Wait(Timeout), 255) << launcher.Output;
    EXPECT_TRUE(PrivateFolders().empty());
}

struct Outcome {
    int Code;
    std::string Err;
};

Outcome RunLauncher(const std::string& dir, const std::string& args) {
    std::string command = "cd '" + dir + "' && TMPDIR='" + dir + "/tmp' " +
                          ShellProgram(WARDEN_BUILD_DIR "/warden-run") + " " + args + " </dev/null >/dev/null 2>'" +
                          dir + "/err'";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(dir + "/err")};
}

TEST_F(WardenRunTest, AFaultyDropFileIsNamedWithItsLineAndNothingRuns) {
    struct {
        const char* Name;
        const char* File;
        std::string Text;
        const char* Message;
    } cases[] = {
        {"a line missing", "DOOR32.SYS", Join({"2", "5", "115200"}), "DOOR32.SYS line 6: missing"},
        {"a socket the BBS did not hand down", "DOOR32.SYS",
         Join({"2", "200", "115200", "BBS", "1", "Ada", "ada", "20", "45", "1", "1"}),
         "DOOR32.SYS line 2: the socket handle 200 is not a descriptor the BBS handed down"},
        {"a COM port the sysop has not mapped", "DOOR.SYS", DoorSys(), "set WARDEN_RUN_COM1"},
        {"a telnet caller whose BBS hands no socket down", "DOOR32.SYS",
         Join({"2", "-1", "115200", "BBS", "1", "Ada", "ada", "20", "45", "1", "1"}),
         "DOOR32.SYS line 2: the socket handle is -1: the BBS hands no socket down. Give the door its line with "
         "--line (such as --line connect:127.0.0.1:PORT where the BBS listens for the door), or have the BBS write "
         "DOOR.SYS or DORINFO1.DEF with a COM port"},
        {"a name no format has", "DROP.TXT", "x\r\n", "not a drop file this launcher knows"},
    };
    for (const auto& c : cases) {
        WriteBytes(Dir + "/" + c.File, Bytes(c.Text.begin(), c.Text.end()));
        // The door named is a command that would leave a mark: it must not run.
        Outcome o = RunLauncher(Dir, std::string(c.File) + " touch ran");
        EXPECT_EQ(o.Code, 1) << c.Name;
        EXPECT_NE(o.Err.find(c.Message), std::string::npos) << c.Name << ": " << o.Err;
        EXPECT_EQ(o.Err.find("s3cret"), std::string::npos) << c.Name;
        EXPECT_FALSE(std::filesystem::exists(Dir + "/ran")) << c.Name;
        EXPECT_TRUE(PrivateFolders().empty()) << c.Name;
        std::filesystem::remove(Dir + "/" + c.File);
    }
}

// A mistake on the command line is told before anything runs: a --line the door could not take, a --name that is
// neither, a --bbs that is a file or lies in a folder that is not there.
TEST_F(WardenRunTest, AFaultyOptionIsToldAndNothingRuns) {
    std::string text = Join({"0", "0", "0", "BBS", "1", "Ada", "ada", "20", "45", "1", "1"});
    WriteBytes(Dir + "/DOOR32.SYS", Bytes(text.begin(), text.end()));
    WriteBytes(Dir + "/file", Bytes{'x'});
    struct {
        const char* Name;
        std::string Options;
        const char* Message;
    } cases[] = {
        {"a bad TCP port", "--line listen:99999", "warden-run: --line listen:99999: bad TCP port \"99999\""},
        {"an unknown line kind", "--line serial:1", "warden-run: --line serial:1: unknown line kind"},
        {"a name that is neither", "--name nick", "warden-run: --name takes real or alias"},
        {"a BBS folder that is a file", "--bbs file", "warden-run: --bbs file: not a folder"},
        {"a BBS folder in a missing folder", "--bbs missing/node1",
         "warden-run: --bbs missing/node1: cannot be made: No such file or directory (the folder it goes in must "
         "exist)"},
    };
    for (const auto& c : cases) {
        Outcome o = RunLauncher(Dir, c.Options + " DOOR32.SYS touch ran");
        EXPECT_EQ(o.Code, 1) << c.Name;
        EXPECT_NE(o.Err.find(c.Message), std::string::npos) << c.Name << ": " << o.Err;
        EXPECT_FALSE(std::filesystem::exists(Dir + "/ran")) << c.Name;
    }
}

// A BBS that listens on a port of its own for each call (its placeholder filled in on the door's command line) and
// writes a DOOR32.SYS with no socket, running the door with an environment of its own making, none of the sysop's
// settings in it: the line and the name come from the command line, and the BBS folder is made.
TEST_F(WardenRunTest, TheLineAndTheNameComeFromTheCommandLine) {
    std::string drop = Dir + "/door32.sys", bbs = Dir + "/node1";
    std::string text = Join({"2", "-1", "0", "BBS", "1", "Ada Lovelace", "ada", "20", "45", "1", "1"});
    WriteBytes(drop, Bytes(text.begin(), text.end()));
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string line = "connect:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    pid_t launcher = fork();
    if (launcher == 0) {
        OutputToLog(Dir + "/log");
        std::string tmp = "TMPDIR=" + Tmp, console = "DOOR_CONSOLE_DIR=" + Dir;
        char* envp[] = {tmp.data(), console.data(), nullptr};
        std::vector<std::string> args =
            UnderEmulator({WARDEN_BUILD_DIR "/warden-run", "--line", line, "--name", "alias", "--bbs", bbs, drop});
        for (const std::string& word : DoorArgs({}))
            args.push_back(word);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    ASSERT_GT(launcher, 0);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, Timeout), 1) << ReadText(Dir + "/log");
    int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(door, 0);
    std::string got;
    for (pollfd q{door, POLLIN, 0}; got.find(LogoText) == std::string::npos && poll(&q, 1, Timeout) == 1;) {
        char buffer[4096];
        ssize_t n = read(door, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(got.find(LogoText), std::string::npos) << got;
    DropFileRecord record = DropRecordIn(bbs);
    EXPECT_EQ(record.UserName.View(), "ada") << "the alias, line 7";
    EXPECT_EQ(+record.LocalMode, 0);
    struct stat st {};
    ASSERT_EQ(stat(bbs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The BBS ends the call: the headless holding screen, its caller gone, ends by itself.
    close(door);
    EXPECT_EQ(WaitForExit(launcher, Timeout), 0) << ReadText(Dir + "/log");
    EXPECT_TRUE(std::filesystem::exists(bbs + "/BBS/CONFIG.1")) << "a --bbs folder is kept";
}

TEST_F(WardenRunTest, HelpAndVersionGoToStandardOutput) {
    std::string out = Dir + "/out";
    std::string help = ShellProgram(WARDEN_BUILD_DIR "/warden-run") + " --help >'" + out + "' 2>'" + Dir + "/err'";
    ASSERT_EQ(std::system(help.c_str()), 0);
    EXPECT_EQ(ReadText(out).rfind("usage: warden-run [--bbs FOLDER] [--node N] [--line SETTING] [--name real|alias] "
                                  "DROPFILE",
                                  0),
              0u)
        << ReadText(out);
    for (const char* option : {"--line SETTING", "--name real|alias", "must exist"})
        EXPECT_NE(ReadText(out).find(option), std::string::npos) << option;
    EXPECT_EQ(ReadText(Dir + "/err"), "");
    std::string version = ShellProgram(WARDEN_BUILD_DIR "/warden-run") + " --version >'" + out + "'";
    ASSERT_EQ(std::system(version.c_str()), 0);
    EXPECT_EQ(ReadText(out), "warden-run (Warden door kit) " WARDEN_VERSION "\n");
}

// The drop file's node is the node the BBS meant: --node only serves a format that carries none.
TEST_F(WardenRunTest, TheDropFilesNodeWinsOverTheCommandLine) {
    struct {
        const char* Name;
        const char* File;
        std::string Text;
        const char* Node; // the records the launcher made
    } cases[] = {
        {"DOOR32.SYS of node 3", "DOOR32.SYS", Join({"0", "0", "0", "BBS", "1", "Ada", "ada", "20", "45", "1", "3"}),
         "3"},
        {"DOOR32.SYS without a node", "DOOR32.SYS",
         Join({"0", "0", "0", "BBS", "1", "Ada", "ada", "20", "45", "1", ""}), "2"},
        {"DORINFO1.DEF, which carries none", "DORINFO1.DEF",
         Join({"BBS", "Sid", "Sysop", "COM0", "", "0", "Ada", "Caller", "London", "1", "40", "30", "-1"}), "2"},
    };
    for (const auto& c : cases) {
        std::string bbs = Dir + "/bbs";
        std::filesystem::create_directories(bbs);
        WriteBytes(Dir + "/" + c.File, Bytes(c.Text.begin(), c.Text.end()));
        Outcome o = RunLauncher(Dir, "--bbs '" + bbs + "' --node 2 " + c.File + " true");
        EXPECT_EQ(o.Code, 0) << c.Name << ": " << o.Err;
        EXPECT_TRUE(std::filesystem::exists(bbs + "/BBS/CONFIG." + c.Node)) << c.Name;
        EXPECT_TRUE(std::filesystem::exists(bbs + "/BBS/NODE" + c.Node + "/TWDOOR." + c.Node)) << c.Name;
        EXPECT_EQ(
            std::distance(std::filesystem::directory_iterator(bbs + "/BBS"), std::filesystem::directory_iterator()), 2)
            << c.Name << ": records of one node only";
        std::filesystem::remove_all(bbs);
        std::filesystem::remove(Dir + "/" + c.File);
    }
}

// The children of a process, from the kernel's list of them.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; in >> child;)
        children.push_back(child);
    return children;
}

std::string ProgramOf(pid_t pid) {
    return std::filesystem::path(RunningProgram(pid)).filename().string();
}

// A process id that no process has: a child's, once it has ended and been reaped.
pid_t DeadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// A headless holding screen on a local call never ends by itself: killed outright, the launcher can pass no signal
// on, and the door must end with it all the same. Its private folder, which nothing could remove then, goes at the
// next start of a launcher, with no other folder of the temporary folder touched.
TEST_F(WardenRunTest, TheDoorEndsWithAKilledLauncherAndItsFolderGoesAtTheNextStart) {
    std::string drop = Dir + "/door32.sys";
    std::string text = Join({"0", "0", "0", "BBS", "1", "Ada", "ada", "20", "45", "1", "1"});
    WriteBytes(drop, Bytes(text.begin(), text.end()));
    pid_t launcher = fork();
    if (launcher == 0) {
        // No terminal at all, as a BBS's service runs its doors.
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        setenv("TMPDIR", Tmp.c_str(), 1);
        setenv("DOOR_CONSOLE_DIR", Dir.c_str(), 1);
        std::vector<std::string> argv = {WARDEN_BUILD_DIR "/warden-run", drop};
        for (const std::string& word : DoorArgs({}))
            argv.push_back(word);
        ExecOrExit(argv);
    }
    ASSERT_GT(launcher, 0);
    pid_t door = -1;
    for (int waited = 0; door < 0 && waited < Timeout; waited += 20) {
        for (pid_t child : ChildrenOf(launcher))
            if (ProgramOf(child) == "warden") door = child;
        if (door < 0) poll(nullptr, 0, 20);
    }
    ASSERT_GT(door, 0) << "the door never started";
    int doorFd = static_cast<int>(syscall(SYS_pidfd_open, door, 0));
    ASSERT_GE(doorFd, 0) << std::strerror(errno);
    ASSERT_EQ(PrivateFolders().size(), 1u);
    std::filesystem::path stale = PrivateFolders()[0];

    kill(launcher, SIGKILL);
    int status = 0;
    waitpid(launcher, &status, 0);
    pollfd p{doorFd, POLLIN, 0};
    bool ended = poll(&p, 1, Timeout) == 1;
    if (!ended) kill(door, SIGKILL);
    close(doorFd);
    ASSERT_TRUE(ended) << "the door outlived its launcher";
    ASSERT_TRUE(std::filesystem::exists(stale)) << "nothing could have removed the folder of a killed launcher";

    // Beside it: a folder of a launcher that still runs (this process), a stale-named link to a folder outside,
    // and a stale folder with a link out of it. Only the stale folders go, and nothing a link points to.
    std::string outside = Dir + "/outside";
    std::filesystem::create_directories(outside);
    WriteBytes(outside + "/keep", Bytes{'k'});
    std::string dead = std::to_string(DeadPid());
    std::filesystem::path living = Tmp + "/warden-run." + std::to_string(getpid()) + ".abcdef";
    std::filesystem::path link = Tmp + "/warden-run." + dead + ".linked";
    std::filesystem::path staleWithLink = Tmp + "/warden-run." + dead + ".Zq9xYw";
    std::filesystem::create_directories(living);
    std::filesystem::create_directory_symlink(outside, link);
    std::filesystem::create_directories(staleWithLink / "BBS");
    std::filesystem::create_directory_symlink(outside, staleWithLink / "BBS/NODE1");
    // Another user's folder is never this user's to remove, whatever its name says.
    std::filesystem::path others = Tmp + "/warden-run." + dead + ".others";
    bool root = geteuid() == 0;
    if (root) {
        std::filesystem::create_directories(others);
        ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
    }

    Outcome o = RunLauncher(Dir, "door32.sys true");
    EXPECT_EQ(o.Code, 0) << o.Err;
    EXPECT_FALSE(std::filesystem::exists(stale)) << "the killed launcher's folder is still there";
    EXPECT_FALSE(std::filesystem::exists(staleWithLink));
    EXPECT_TRUE(std::filesystem::exists(living));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadText(outside + "/keep"), "k");
    if (root) {
        EXPECT_TRUE(std::filesystem::exists(others));
    }
}

// While the door runs, the DOOR.SYS is taken away and a link to another of the BBS's files put at its name: the
// write-back, which carries the caller's name and location, must not land in that file.
TEST_F(WardenRunTest, ADoorSysReplacedByALinkWhileTheDoorRunsIsLeftAlone) {
    std::string drop = Dir + "/DOOR.SYS", victim = Dir + "/victim";
    std::string text = DoorSys();
    WriteBytes(drop, Bytes(text.begin(), text.end()));
    WriteBytes(victim, Bytes{'k', 'e', 'e', 'p'});
    Call call;
    PtyProcess launcher;
    RenderedTerminal sysop(launcher, Timeout);
    ASSERT_NO_FATAL_FAILURE(LaunchMenuDoor(launcher, call, drop));
    ASSERT_EQ(unlink(drop.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), drop.c_str()), 0);
    // The door changes the time, so that it has something to write back.
    launcher.Send(SysopPgUp);
    ASSERT_TRUE(sysop.WaitFor("49")) << sysop.Dump();
    launcher.Send(SysopAltH);
    EXPECT_EQ(launcher.Wait(Timeout), 1) << launcher.Output;
    EXPECT_NE(launcher.Output.find("no longer names the file that was read"), std::string::npos) << launcher.Output;
    EXPECT_EQ(ReadText(victim), "keep");
    struct stat st {};
    ASSERT_EQ(lstat(drop.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

} // namespace
