// A door started under a low limit of open files (ulimit -n) says so: the runtime error 4, too many open files,
// with its exit code, never "File Not Found" for a record that is there. The limit at which the start runs out
// depends on what the program holds open by then, so the start is tried under each of a range of limits: each run
// either runs out (error 4) or gets past the configuration to the drop file, which this node lacks.
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Timeout = 15000;

TEST(DescriptorLimit, RunningOutOfDescriptorsIsRuntimeErrorFourNotAMissingFile) {
    std::string root = MakeScratchDir("descriptor-limit");
    ASSERT_TRUE(MakeSampleBbs(root));
    std::filesystem::remove(root + "/BBS/NODE1/TWDOOR.1");
    int ranOut = 0;
    for (rlim_t limit = 4; limit <= 10; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        std::string log = root + "/log";
        pid_t door = fork();
        ASSERT_GE(door, 0);
        if (door == 0) {
            OutputToLog(log);
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            setenv("SYSTEM", "C:\\BBS", 1);
            setenv("DOOR_DRIVE_C", root.c_str(), 1);
            setenv("DOOR_CONSOLE_DIR", root.c_str(), 1);
            rlimit files{limit, limit};
            setrlimit(RLIMIT_NOFILE, &files);
            ExecOrExit({WARDEN_BUILD_DIR "/warden", "1"});
        }
        int code = WaitForExit(door, Timeout);
        std::string said = ReadText(log);
        EXPECT_EQ(said.find("File Not Found: C:\\BBS\\\\CONFIG.1"), std::string::npos) << said;
        if (code == 4) {
            ++ranOut;
            EXPECT_NE(said.find("warden node 1: Runtime error 4: too many open files in C:\\BBS\\"), std::string::npos)
                << said;
            EXPECT_EQ(said.find("File Not Found"), std::string::npos) << said;
        } else {
            EXPECT_EQ(code, 0) << said;
            EXPECT_NE(said.find("File Not Found: C:\\BBS\\NODE1\\TWDOOR.1"), std::string::npos) << said;
        }
    }
    EXPECT_GT(ranOut, 0) << "no limit of the range ran the start out of descriptors";
    std::filesystem::remove_all(root);
}

} // namespace
