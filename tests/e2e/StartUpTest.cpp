// The built door started as a BBS starts it, on a BBS folder made with the node-file tool, in a pty that stands
// for the sysop's terminal.
#include "tests/support/Emulator.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/RenderedTerminal.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr int Timeout = 20000;

class StartUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = MakeScratchDir("startup");
        ASSERT_TRUE(MakeSampleBbs(Root));
    }
    void TearDown() override { std::filesystem::remove_all(Root); }

    bool Start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {WARDEN_BUILD_DIR "/warden"};
        argv.insert(argv.end(), args.begin(), args.end());
        return Door.Start(argv, {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", Root}, {"TERM", "xterm"}}, 80, 25, Root);
    }
    // Whether the sysop's terminal, rendered, shows the text on some row.
    bool Shows(const std::string& text) { return Sysop.WaitFor(text, Timeout); }
    std::string DropFile() const { return ReadText(Root + "/BBS/NODE1/TWDOOR.1"); }

    std::string Root;
    PtyProcess Door;
    RenderedTerminal Sysop{Door};
};

TEST_F(StartUpTest, TheHoldingScreenRunsOnTheSampleAndLeavesTheDropFileAsTheBbsWroteIt) {
    std::string before = DropFile();
    ASSERT_EQ(before.size(), 1453u);
    ASSERT_TRUE(Start({"1"}));
    EXPECT_TRUE(Shows("W8ing for SysOp to hit a key"));
    EXPECT_TRUE(Shows("Sample Caller")) << "the status bar names the caller";
    Door.Send("x");
    EXPECT_EQ(Door.Wait(Timeout), 0);
    EXPECT_EQ(DropFile(), before);
}

TEST_F(StartUpTest, WithoutANodeNumberTheUsageIsShownAndTheCodeIsZero) {
    ASSERT_TRUE(Start({}));
    EXPECT_TRUE(Shows("Usage  : DOORNAME <Node Number>"));
    EXPECT_EQ(Door.Wait(Timeout), 0);
}

TEST_F(StartUpTest, AShortDropFileEndsWithTheRuntimeErrorAndItsNumber) {
    std::filesystem::resize_file(Root + "/BBS/NODE1/TWDOOR.1", 1000);
    ASSERT_TRUE(Start({"1"}));
    EXPECT_EQ(Door.Wait(Timeout), 100);
    EXPECT_NE(Door.Output.find("Runtime error 100: disk read error in C:\\BBS\\NODE1\\TWDOOR.1"), std::string::npos)
        << Door.Output;
}

// A BBS that starts doors with no terminal and collects what they say in its log: every start-up failure and the
// runtime error report are there, tagged with the node, and the exit codes are those of a run with a terminal.
TEST_F(StartUpTest, AHeadlessDoorThatCannotStartSaysWhyInTheBbsLog) {
    struct {
        const char* Name;
        std::string Setup;     // shell words run in the BBS folder first
        const char* Variables; // the door's environment
        const char* Node;
        int Code;
        const char* Log;
    } cases[] = {
        {"no node number", "true", "SYSTEM='C:\\BBS'", "", 0, "warden: Usage  : DOORNAME <Node Number>\n"},
        {"a node that is no number", "true", "SYSTEM='C:\\BBS'", "x7", 0,
         "warden node x7: \u25A0 Invalid Node Number!\n"},
        {"no SYSTEM", "true", "SYSTEM=", "1", 0,
         "warden node 1: \u25A0 You Must have enviroment SYSTEM set to point to your bbs path!\n"
         "warden node 1: \u25A0 Example: SET SYSTEM=C:\\BBS\\\n"},
        {"no configuration", "rm BBS/CONFIG.1", "SYSTEM='C:\\BBS'", "1", 0,
         "warden node 1: \u25A0 File Not Found: C:\\BBS\\\\CONFIG.1\n"},
        {"a port with no UART", ShellProgram(WARDEN_BUILD_DIR "/nodefile") + " set BBS/NODE1/TWDOOR.1 LocalMode=0",
         "SYSTEM='C:\\BBS'", "1", 0, "warden node 1: \u25A0 Failed to open port: 8906\n"},
        {"a short drop file", "truncate -s 1000 BBS/NODE1/TWDOOR.1", "SYSTEM='C:\\BBS'", "1", 100,
         "warden node 1: Runtime error 100: disk read error in C:\\BBS\\NODE1\\TWDOOR.1\n"},
    };
    // The doors of this test have no terminal, so they open their console socket; other tests' doors of node 1
    // run beside them, each in its own folder.
    UsePrivateConsoleFolder();
    for (const auto& c : cases) {
        std::string command = "cd '" + Root + "' && " + c.Setup + " && env -u DOOR_COM1 DOOR_DRIVE_C='" + Root + "' " +
                              c.Variables + " " + ShellProgram(WARDEN_BUILD_DIR "/warden") + " " + c.Node +
                              " </dev/null >log 2>&1";
        int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.Code) << c.Name;
        EXPECT_EQ(ReadText(Root + "/log"), c.Log) << c.Name;
        // A fresh BBS folder for the next case.
        TearDown();
        SetUp();
    }
}

// A console folder the door's user cannot make (here its parent is missing): the door says so once, with the cure,
// and runs on without a console.
TEST_F(StartUpTest, AConsoleFolderThatCannotBeMadeIsSaidOnceWithTheCure) {
    std::string folder = Root + "/missing/console";
    std::string command = "cd '" + Root + "' && " + ShellProgram(WARDEN_BUILD_DIR "/nodefile") +
                          " set BBS/NODE1/TWDOOR.1 LocalMode=0 && env -u DOOR_COM1 DOOR_DRIVE_C='" + Root +
                          "' DOOR_CONSOLE_DIR='" + folder + "' SYSTEM='C:\\BBS' " +
                          ShellProgram(WARDEN_BUILD_DIR "/warden") + " 1 </dev/null >log 2>&1";
    int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    std::string log = ReadText(Root + "/log");
    size_t first = log.find("cannot create the folder " + folder);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("cannot create the folder", first + 1), std::string::npos) << "said twice:\n" << log;
    EXPECT_NE(log.find("install -d -o "), std::string::npos) << "the cure is said:\n" << log;
    EXPECT_NE(log.find("Failed to open port"), std::string::npos) << "the door went on:\n" << log;
}

} // namespace
