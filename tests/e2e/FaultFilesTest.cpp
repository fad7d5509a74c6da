// The node files when something is wrong with them or with the disk under them: a disk that fills while the drop
// file is written, a read-only drop file, a missing folder, node files of every wrong size. Each ends with the
// runtime's error and its number (or the start-up message of a missing file), and the BBS keeps its files whole.
#include "tests/e2e/FaultBench.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace fault;

constexpr char DropReport[] = "C:\\BBS\\NODE1\\TWDOOR.1";
// The configuration's name is the BBS folder with its own separator and one more, as the door makes it.
constexpr char ConfigReport[] = "C:\\BBS\\\\CONFIG.1";

// The output of a finished run as the sysop's screen showed it, and whether a text stands on it.
bool SysopSaw(DoorRun& run, const std::string& text) {
    run.Sysop.Catch();
    return run.Sysop.Shows(text);
}

// The menu door in local mode, brought to its menu by the sysop's keys.
void ToTheMenu(DoorRun& run) {
    AnswerTheWelcomePage(run.Sysop, [&run](const char* key) { run.Door.Send(key); });
}

// The sysop's Q at the menu ends the door, which writes the drop file back; the write fails, and the BBS finds
// the drop file it wrote, whole, and nothing beside it.
void ExpectAFailedWriteToKeepTheDropFile(DoorRun& run, const BbsNode& node, int code, const std::string& report) {
    run.Door.Send("q");
    EXPECT_EQ(run.Door.Wait(Timeout), code) << run.Door.Output;
    EXPECT_TRUE(SysopSaw(run, report)) << run.Sysop.Dump();
    EXPECT_EQ(ReadBytes(node.DropPath()), node.Drop);
    EXPECT_EQ(node.NodeFolder(), std::vector<std::string>{"TWDOOR.1"});
}

// A small tmpfs of its own for the BBS, unmounted at the end; only where the test may mount one (as root).
struct SmallDisk {
    explicit SmallDisk(const std::string& folder) : Path(folder + "/disk") {
        std::filesystem::create_directories(Path);
        Mounted = mount("tmpfs", Path.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (Mounted) umount2(Path.c_str(), MNT_DETACH);
    }
    // Takes every free block with a file of its own.
    void Fill() const {
        int fd = open((Path + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        char block[4096] = {};
        while (write(fd, block, sizeof block) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }
    std::string Path;
    bool Mounted = false;
};

TEST(FaultFiles, ADiskThatFillsKeepsTheOldDropFileWhole) {
    ScratchFolder folder("fault-disk");
    SmallDisk disk(folder.Path);
    if (!disk.Mounted) GTEST_SKIP() << "no tmpfs may be mounted here: " << std::strerror(errno);
    BbsNode node;
    node.Make(disk.Path);
    DoorRun run;
    run.Start("menudoor", node);
    ToTheMenu(run);
    disk.Fill();
    ExpectAFailedWriteToKeepTheDropFile(run, node, 101,
                                        std::string("Runtime error 101: disk write error in ") + DropReport);
}

// The same failure made by the host's file-size limit, which needs no mount: a drop file cannot grow past it.
TEST(FaultFiles, AWriteStoppedByTheFileSizeLimitKeepsTheOldDropFileWhole) {
    ScratchFolder folder("fault-fsize");
    BbsNode node;
    node.Make(folder.Path);
    DoorRun run;
    // The limit is far below one record; the signal the kernel sends at the limit is ignored, so the write fails.
    ASSERT_TRUE(
        run.Door.Start({"sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" 1", RunnableProgram(Built("menudoor"))},
                       run.BbsEnvironment(node, false, ""), 80, 25, node.Root));
    ToTheMenu(run);
    ExpectAFailedWriteToKeepTheDropFile(run, node, 101,
                                        std::string("Runtime error 101: disk write error in ") + DropReport);
}

// No write bit for anyone marks the drop file read-only, as DOS's attribute does, whoever the door runs as.
TEST(FaultFiles, AReadOnlyDropFileIsRefusedAndStaysAsItWas) {
    const std::string report = std::string("Runtime error 5: file access denied in ") + DropReport;
    struct ReadOnlyCase {
        const char* Name;
        const char* Program;
        bool DuringTheRun; // marked once the door has read it, so that only the write back meets the mark
    };
    const ReadOnlyCase cases[] = {
        {"the holding screen, read-only from the start", "warden", false},
        {"the menu door, read-only from the start", "menudoor", false},
        {"the menu door, made read-only during the run", "menudoor", true},
    };
    for (const ReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder("fault-readonly");
        BbsNode node;
        node.Make(folder.Path);
        if (!c.DuringTheRun) chmod(node.DropPath().c_str(), 0444);
        DoorRun run;
        run.Start(c.Program, node);
        if (c.DuringTheRun) {
            ToTheMenu(run);
            chmod(node.DropPath().c_str(), 0444);
            ExpectAFailedWriteToKeepTheDropFile(run, node, 5, report);
        } else {
            EXPECT_EQ(run.Door.Wait(Timeout), 5) << run.Door.Output;
            EXPECT_TRUE(SysopSaw(run, report)) << run.Sysop.Dump();
            EXPECT_EQ(ReadBytes(node.DropPath()), node.Drop);
        }
        struct stat st;
        ASSERT_EQ(stat(node.DropPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u) << "the mark is kept";
    }
}

// The BBS's own name for the drop file, beside the node's folder: a second hard link, or the file that is
// bind-mounted over the drop file as a container is given it.
std::string BbsOwnName(const ScratchFolder& folder) {
    return folder.Path + "/BBSOWN.1";
}

// The sysop adds five minutes and ends the menu door; the write back must reach the file the BBS reads under its
// own name, as one whole record with the time added.
void ExpectTheWriteBackUnderTheBbsName(const BbsNode& node, const std::string& bbsName, const char* context) {
    DoorRun run;
    run.Start("menudoor", node);
    ToTheMenu(run);
    run.Door.Send("\x1B[5~"); // PgUp
    run.Door.Send("q");
    EXPECT_EQ(run.Door.Wait(Timeout), 0) << context << "\n" << run.Door.Output;
    node.ExpectDropFile({SecondsLeftBytes}, context);
    EXPECT_GT(node.DropAfter().SecondsLeft, 3600) << context << ": the sysop's five minutes are in the file";
    EXPECT_EQ(ReadBytes(bbsName), ReadBytes(node.DropPath())) << context << ": the BBS's name sees the same file";
    EXPECT_EQ(node.NodeFolder(), std::vector<std::string>{"TWDOOR.1"}) << context;
}

// A drop file with a second name (longer than one record, as BBSes leave them) is one file under both: a new
// file put in its place would leave the BBS's name on the old contents. It is written where it is and cut to
// one record.
TEST(FaultFiles, ADropFileWithASecondHardLinkIsWrittenWhereItIs) {
    ScratchFolder folder("fault-hardlink");
    BbsNode node;
    node.Make(folder.Path);
    Bytes longer = node.Drop;
    longer.resize(longer.size() + 47, 0xA5);
    WriteBytes(node.DropPath(), longer);
    ASSERT_EQ(link(node.DropPath().c_str(), BbsOwnName(folder).c_str()), 0) << std::strerror(errno);
    ExpectTheWriteBackUnderTheBbsName(node, BbsOwnName(folder), "hard link");
    struct stat st;
    ASSERT_EQ(stat(node.DropPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << "both names are still the one file";
}

// A drop file that is a mount point of its own cannot be replaced by a rename (EBUSY); it is written where it is,
// and the file mounted there, the BBS's, takes the change.
TEST(FaultFiles, ABindMountedDropFileIsWrittenWhereItIs) {
    ScratchFolder folder("fault-bind");
    BbsNode node;
    node.Make(folder.Path);
    WriteBytes(BbsOwnName(folder), node.Drop);
    if (mount(BbsOwnName(folder).c_str(), node.DropPath().c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount may be made here: " << std::strerror(errno);
    ExpectTheWriteBackUnderTheBbsName(node, BbsOwnName(folder), "bind mount");
    EXPECT_EQ(umount2(node.DropPath().c_str(), MNT_DETACH), 0) << "still a mount point";
}

TEST(FaultFiles, AMissingFolderEndsTheRunWithItsMessage) {
    struct MissingCase {
        const char* Name;
        std::function<void(const BbsNode&)> Break; // before the start
        int Code;
        std::string Report;
    };
    const MissingCase cases[] = {
        {"the node folder", [](const BbsNode& node) { std::filesystem::remove_all(node.Root + "/BBS/NODE1"); }, 0,
         std::string("File Not Found: ") + DropReport},
        {"the BBS folder", [](const BbsNode& node) { std::filesystem::remove_all(node.Root + "/BBS"); }, 0,
         std::string("File Not Found: ") + ConfigReport},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder("fault-missing");
        BbsNode node;
        node.Make(folder.Path);
        c.Break(node);
        DoorRun run;
        run.Start("warden", node);
        EXPECT_EQ(run.Door.Wait(Timeout), c.Code) << run.Door.Output;
        EXPECT_NE(run.Door.Output.find(c.Report), std::string::npos) << run.Door.Output;
    }
}

// The node folder taken away while the door runs: the write back finds no path, and the BBS's drop file, moved
// with its folder, is untouched.
TEST(FaultFiles, ANodeFolderGoneAtTheEndIsAPathError) {
    ScratchFolder folder("fault-gone");
    BbsNode node;
    node.Make(folder.Path);
    DoorRun run;
    run.Start("menudoor", node);
    ToTheMenu(run);
    std::filesystem::rename(node.Root + "/BBS/NODE1", node.Root + "/BBS/MOVED");
    run.Door.Send("q");
    EXPECT_EQ(run.Door.Wait(Timeout), 3) << run.Door.Output;
    EXPECT_TRUE(SysopSaw(run, std::string("Runtime error 3: path not found in ") + DropReport)) << run.Sysop.Dump();
    EXPECT_FALSE(std::filesystem::exists(node.Root + "/BBS/NODE1"));
    EXPECT_EQ(ReadBytes(node.Root + "/BBS/MOVED/TWDOOR.1"), node.Drop);
}

// Every wrong size of both node files, as the holding screen meets them at its start. A record short by even one
// byte is a read error; a longer one is read up to its size; a folder under the name is no file at all.
TEST(FaultFiles, NodeFilesOfEveryWrongSize) {
    enum class Outcome { ReadError, Runs, NotFound };
    struct SizeCase {
        const char* Name;
        bool Config; // which file is wrong
        long Size;   // its length, or -1 for a folder in its place
        Outcome Expected;
    };
    const long configSize = static_cast<long>(sizeof(NodeConfigRecord));
    const long dropSize = static_cast<long>(sizeof(DropFileRecord));
    const SizeCase cases[] = {
        {"empty configuration", true, 0, Outcome::ReadError},
        {"configuration one byte short", true, configSize - 1, Outcome::ReadError},
        {"configuration of one byte", true, 1, Outcome::ReadError},
        {"longer configuration", true, configSize + 100, Outcome::Runs},
        {"folder for the configuration", true, -1, Outcome::NotFound},
        {"empty drop file", false, 0, Outcome::ReadError},
        {"drop file one byte short", false, dropSize - 1, Outcome::ReadError},
        {"drop file of one byte", false, 1, Outcome::ReadError},
        {"longer drop file", false, dropSize + 47, Outcome::Runs},
        {"folder for the drop file", false, -1, Outcome::NotFound},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder("fault-size");
        BbsNode node;
        node.Make(folder.Path);
        std::string path = c.Config ? node.ConfigPath() : node.DropPath();
        const char* dosName = c.Config ? ConfigReport : DropReport;
        Bytes before;
        if (c.Size < 0) {
            std::filesystem::remove(path);
            std::filesystem::create_directory(path);
        } else {
            before = ReadBytes(path);
            before.resize(static_cast<size_t>(c.Size), 0xA5);
            WriteBytes(path, before);
        }
        DoorRun run;
        run.Start("warden", node);
        switch (c.Expected) {
        case Outcome::ReadError:
            EXPECT_EQ(run.Door.Wait(Timeout), 100) << run.Door.Output;
            EXPECT_TRUE(SysopSaw(run, std::string("Runtime error 100: disk read error in ") + dosName))
                << run.Sysop.Dump();
            EXPECT_FALSE(SysopSaw(run, LogoText)) << "nothing is shown before the error";
            break;
        case Outcome::Runs:
            EXPECT_TRUE(run.Sysop.WaitFor(LogoText)) << run.Sysop.Dump();
            run.Door.Send("x");
            EXPECT_EQ(run.Door.Wait(Timeout), 0);
            break;
        case Outcome::NotFound:
            EXPECT_EQ(run.Door.Wait(Timeout), 0) << run.Door.Output;
            EXPECT_NE(run.Door.Output.find(std::string("File Not Found: ") + dosName), std::string::npos)
                << run.Door.Output;
            break;
        }
        if (c.Size >= 0) {
            EXPECT_EQ(ReadBytes(path), before) << "the holding screen never writes a node file";
        }
    }
}

} // namespace
