// DOS names on the host: drives, both separators, runs of them, names matched without regard to case, and the
// file calls with their runtime errors.
#include "platform/dos/Dos.h"
#include "tests/support/Pty.h"
#include "tests/support/VirtualPc.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Builds a small folder tree on the host, maps drive C to it, and exercises DOS name lookup,
// record and text files, whole-file replacement and error texts against it. SetUp lays the tree
// down before a test and TearDown removes it, so a test may add or overwrite files freely. Put and
// Get use exact host paths and bypass the DOS names, so results are checked independently of the
// lookup under test. Calls that may end the run go through RunToHalt, which gives -1 when the body
// returns and the exit code when it halts.
class DosTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        Root = MakeScratchDir("dos");
        std::filesystem::create_directories(Root + "/BBS/node1");
        // A folder with a file's name, for the tests that must tell the two apart.
        std::filesystem::create_directories(Root + "/BBS/CONFIG.2");
        Put("BBS/CONFIG.1", "config");
        // Must stay the only entry in node1: the ReplaceFile test counts the entries there and
        // expects one.
        Put("BBS/node1/twdoor.1", "drop");
        SetDrive('C', Root);
    }
    void TearDown() override { std::filesystem::remove_all(Root); }
    void Put(const std::string& relative, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // when Put returns. An existing file is truncated; a missing parent folder fails silently.
        std::ofstream(Root + "/" + relative, std::ios::binary) << bytes;
    }
    std::string Get(const std::string& relative) {
        std::ifstream in(Root + "/" + relative, std::ios::binary);
        // A missing file also reads as an empty string, so Get alone cannot show that a file
        // exists.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string Root;
};

struct PathCase {
    const char* Name;
    const char* DosName;
    const char* Host; // below Root; nullptr: path not found
};

TEST_F(DosTest, NamesResolveThroughTheDriveAndMatchWithoutRegardToCase) {
    // Only the last part of a name may be missing. In C:\BBS\NODE1\TwCap1.Cap, NODE1 is found as
    // node1, while TwCap1.Cap matches nothing and comes back as typed with error 0. NODE2 in the
    // middle gives PathNotFound, and so does NONE followed by two dots, because each folder must
    // exist before it can be left. The drive root resolves to Root itself, without a trailing
    // slash.
    const PathCase cases[] = {
        {"backslashes", "C:\\BBS\\CONFIG.1", "/BBS/CONFIG.1"},
        {"a run of backslashes counts as one", "C:\\BBS\\\\CONFIG.1", "/BBS/CONFIG.1"},
        {"forward slashes", "C:/BBS/CONFIG.1", "/BBS/CONFIG.1"},
        {"mixed separators", "C:\\BBS//\\CONFIG.1", "/BBS/CONFIG.1"},
        {"small drive letter", "c:\\bbs\\config.1", "/BBS/CONFIG.1"},
        {"capitals find small host names", "C:\\BBS\\NODE1\\TWDOOR.1", "/BBS/node1/twdoor.1"},
        {"a new name keeps its case", "C:\\BBS\\NODE1\\TwCap1.Cap", "/BBS/node1/TwCap1.Cap"},
        {"drive root", "C:\\", ""},
        {"drive without a separator", "C:BBS\\CONFIG.1", "/BBS/CONFIG.1"},
        {"missing folder on the way", "C:\\BBS\\NODE2\\TWDOOR.2", nullptr},
        {"a file on the way is no folder", "C:\\BBS\\CONFIG.1\\X", nullptr},
        {"drive with no folder", "D:\\BBS\\CONFIG.1", nullptr},
        {"no drive letter", "1:\\BBS", nullptr},
        {"a dot stays where it is", "C:\\.\\BBS\\.\\CONFIG.1", "/BBS/CONFIG.1"},
        {"two dots go up a folder", "C:\\BBS\\NODE1\\..\\CONFIG.1", "/BBS/CONFIG.1"},
        {"the drive's root has no parent", "C:\\..", ""},
        {"above the root is the root", "C:\\..\\..\\BBS\\CONFIG.1", "/BBS/CONFIG.1"},
        {"a missing folder on the way is missing even when left again", "C:\\NONE\\..\\BBS", nullptr},
    };
    for (const PathCase& c : cases) {
        std::string host;
        int error = ResolvePath(c.DosName, host);
        if (c.Host) {
            EXPECT_EQ(error, 0) << c.Name;
            EXPECT_EQ(host, Root + c.Host) << c.Name;
        } else {
            EXPECT_EQ(error, PathNotFound) << c.Name;
        }
    }
}

TEST_F(DosTest, APathBeginningWithASeparatorIsAHostPath) {
    std::string host;
    // No drive is looked up here, but the rest still follows DOS rules: the doubled backslash
    // counts as one and config.1 finds CONFIG.1.
    ASSERT_EQ(ResolvePath(Root + "\\BBS\\\\config.1", host), 0);
    EXPECT_EQ(host, Root + "/BBS/CONFIG.1");
}

TEST_F(DosTest, AnExactNameIsPreferredToOneThatDiffersInCase) {
    // Puts config.1 beside CONFIG.1, which needs a host file system that distinguishes case.
    Put("BBS/config.1", "small");
    std::string host;
    ASSERT_EQ(ResolvePath("C:\\BBS\\config.1", host), 0);
    EXPECT_EQ(host, Root + "/BBS/config.1");
    // Config.1 equals neither name exactly. 'C' (0x43) sorts before 'c' (0x63), so CONFIG.1 wins
    // whatever order the host lists the folder in.
    ASSERT_EQ(ResolvePath("C:\\BBS\\Config.1", host), 0);
    EXPECT_EQ(host, Root + "/BBS/CONFIG.1") << "the first in byte order";
}

TEST_F(DosTest, OnlyRegularFilesExist) {
    EXPECT_TRUE(IsRegularFile("C:\\BBS\\CONFIG.1"));
    EXPECT_FALSE(IsRegularFile("C:\\BBS\\CONFIG.2")) << "a folder";
    EXPECT_FALSE(IsRegularFile("C:\\BBS\\CONFIG.3"));
    EXPECT_FALSE(IsRegularFile("C:\\BBS"));
    EXPECT_FALSE(IsRegularFile("E:\\BBS\\CONFIG.1"));
}

struct OpenFailureCase {
    const char* Name;
    const char* DosName;
    int Error;
};

TEST_F(DosTest, OpenFailuresEndWithTheirErrorNumbers) {
    const OpenFailureCase cases[] = {
        {"missing file", "C:\\BBS\\CONFIG.9", FileNotFound},
        {"missing folder", "C:\\NOPE\\CONFIG.1", PathNotFound},
        {"unmapped drive", "Q:\\CONFIG.1", PathNotFound},
        {"a folder is no file", "C:\\BBS\\CONFIG.2", AccessDenied},
    };
    for (const OpenFailureCase& c : cases) {
        RecordFile file;
        AssignFile(file, c.DosName);
        char record[4];
        // Opening and reading share one body, so a row fixes the error number but not which of the
        // two calls raises it.
        EXPECT_EQ(RunToHalt([&] {
                      ResetFile(file, sizeof record, OpenReadWrite);
                      ReadRecord(file, record);
                  }),
                  c.Error)
            << c.Name;
    }
}

TEST_F(DosTest, RecordsAreReadWholeOrNotAtAll) {
    RecordFile file;
    AssignFile(file, "C:\\BBS\\CONFIG.1");
    char record[6] = {};
    // The record size equals the length of "config", so the first read uses up the file and the
    // second finds no bytes.
    ASSERT_EQ(RunToHalt([&] { ResetFile(file, 6, OpenReadWrite | OpenDenyNone); }), -1);
    ASSERT_EQ(RunToHalt([&] { ReadRecord(file, record); }), -1);
    EXPECT_EQ(std::string(record, 6), "config");
    EXPECT_EQ(RunToHalt([&] { ReadRecord(file, record); }), DiskReadError) << "nothing left for a second record";
    // The test never closes the file, so one handle may still be open after the halt, but no more.
    EXPECT_TRUE(Dos.OpenHandles.size() <= 1);
}

TEST_F(DosTest, ClosedFilesAreNotOpen) {
    RecordFile file;
    AssignFile(file, "C:\\BBS\\CONFIG.1");
    char record[1];
    EXPECT_EQ(RunToHalt([&] { ReadRecord(file, record); }), FileNotOpen);
    TextFile text;
    // LOG.TXT does not exist, yet the error is FileNotOpen and not FileNotFound: assigning only
    // names the file, and neither writing nor closing opens it.
    AssignText(text, "C:\\BBS\\LOG.TXT");
    EXPECT_EQ(RunToHalt([&] { WriteText(text, "x"); }), FileNotOpen);
    EXPECT_EQ(RunToHalt([&] { CloseText(text); }), FileNotOpen);
}

TEST_F(DosTest, RewriteCreatesAndTruncatesAndWritesRecords) {
    Put("BBS/OLD.DAT", "0123456789");
    RecordFile file;
    // The small name must find OLD.DAT. If a second file were created beside it, OLD.DAT would
    // still hold its ten digits.
    AssignFile(file, "C:\\BBS\\old.dat");
    ASSERT_EQ(RunToHalt([&] {
                  RewriteFile(file, 3);
                  // The record size of 3 set by RewriteFile decides how much is written, so the
                  // literal's terminating zero stays out.
                  WriteRecord(file, "abc");
                  CloseFile(file);
              }),
              -1);
    EXPECT_EQ(Get("BBS/OLD.DAT"), "abc");
}

TEST_F(DosTest, ReplaceFileSwapsTheWholeFileAndKeepsItsMode) {
    // Much longer than the replacement, so any old bytes left after "new" would show.
    Put("BBS/node1/twdoor.1", std::string(2000, 'x'));
    // A mode that a new file does not get under the common umask of 022, which would give 0644; it
    // can only survive by being carried over.
    chmod((Root + "/BBS/node1/twdoor.1").c_str(), 0604);
    ASSERT_EQ(RunToHalt([] { ReplaceFile("C:\\BBS\\NODE1\\TWDOOR.1", "new", 3); }), -1);
    EXPECT_EQ(Get("BBS/node1/twdoor.1"), "new");
    struct stat st;
    ASSERT_EQ(stat((Root + "/BBS/node1/twdoor.1").c_str(), &st), 0);
    // st_mode also holds the file type, which the mask removes.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(Root + "/BBS/node1")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST_F(DosTest, ReplaceFileWritesThroughALinkToItsTarget) {
    std::filesystem::create_symlink(Root + "/BBS/node1/twdoor.1", Root + "/BBS/LINK.1");
    ASSERT_EQ(RunToHalt([] { ReplaceFile("C:\\BBS\\LINK.1", "new", 3); }), -1);
    // Renaming a new file over the link's own name would leave a regular file here and the target
    // unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(Root + "/BBS/LINK.1"));
    EXPECT_EQ(Get("BBS/node1/twdoor.1"), "new");
}

struct AppendCase {
    const char* Name;
    std::string Before;
    std::string After; // after appending "NEW"
};

TEST_F(DosTest, AppendingCutsAtTheFirstCtrlZOfTheLast128Bytes) {
    // The two long rows sit on either side of the limit. 100 + 1 + 27 is 128 bytes, so the mark at
    // offset 100 is inside the window and the text is cut to 100 letters. 1 + 128 is 129 bytes, so
    // the window starts at offset 1 and the mark at offset 0 is kept. The literals are split after
    // \x1A because a hex escape would otherwise take in the following c, d or e as digits.
    const AppendCase cases[] = {
        {"no mark", "old", "oldNEW"},
        {"mark at the end", "old\x1A", "oldNEW"},
        {"first of two marks",
         "ab\x1A"
         "cd\x1A"
         "ef",
         "abNEW"},
        {"empty file", "", "NEW"},
        {"mark within the last 128", std::string(100, 'a') + "\x1A" + std::string(27, 'b'),
         std::string(100, 'a') + "NEW"},
        {"mark before the last 128 stays", "\x1A" + std::string(128, 'b'), "\x1A" + std::string(128, 'b') + "NEW"},
    };
    for (const AppendCase& c : cases) {
        Put("BBS/TWCAP1.CAP", c.Before);
        TextFile file;
        AssignText(file, "C:\\BBS\\TWCAP1.CAP");
        ASSERT_EQ(RunToHalt([&] {
                      AppendText(file);
                      WriteText(file, "NEW");
                      CloseText(file);
                  }),
                  -1)
            << c.Name;
        EXPECT_EQ(Get("BBS/TWCAP1.CAP"), c.After) << c.Name;
    }
}

TEST_F(DosTest, TheRuntimeErrorLineNamesTheErrorAndTheFile) {
    EXPECT_EQ(RuntimeErrorText(100, "C:\\BBS\\NODE1\\TWDOOR.1"),
              "Runtime error 100: disk read error in C:\\BBS\\NODE1\\TWDOOR.1");
    EXPECT_EQ(RuntimeErrorText(2, "X"), "Runtime error 2: file not found in X");
    EXPECT_EQ(RuntimeErrorText(3, "X"), "Runtime error 3: path not found in X");
    EXPECT_EQ(RuntimeErrorText(4, "X"), "Runtime error 4: too many open files in X");
    EXPECT_EQ(RuntimeErrorText(5, "X"), "Runtime error 5: file access denied in X");
    EXPECT_EQ(RuntimeErrorText(101, "X"), "Runtime error 101: disk write error in X");
    EXPECT_EQ(RuntimeErrorText(103, "X"), "Runtime error 103: file not open in X");
}

TEST_F(DosTest, TheCommandLineAndTheEnvironmentAreTheProgramsOwn) {
    EXPECT_EQ(ParamCount(), 0);
    EXPECT_EQ(GetEnvironment("SYSTEM"), "") << "tests start with an empty environment";
    SetCommandLine({"7", "extra"});
    EXPECT_EQ(ParamCount(), 2);
    // Counting starts at 1 with the first argument given; an index past the last one yields an
    // empty string.
    EXPECT_EQ(ParamStr(1), "7");
    EXPECT_EQ(ParamStr(3), "");
    SetEnvironment("SYSTEM", "C:\\BBS");
    SetEnvironment("SYSTEM", "D:\\BBS");
    EXPECT_EQ(GetEnvironment("SYSTEM"), "D:\\BBS");
    EXPECT_EQ(GetEnvironment("system"), "") << "names are matched as written";
}

} // namespace

// A 32-bit target (armhf) is built with 64-bit file offsets and inode numbers as a 64-bit one has them: without
// them the folder listings above fail on a file system of 64-bit inode numbers.
TEST(HostTypes, FileOffsetsAndInodeNumbersAreWideOnEveryTarget) {
    // With glibc on a 32-bit target both widths depend on _FILE_OFFSET_BITS being 64, so a build
    // that loses this setting fails here.
    EXPECT_EQ(sizeof(off_t), 8u);
    EXPECT_EQ(sizeof(ino_t), 8u);
}
