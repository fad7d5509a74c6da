// The BBSes' drop files read into what the node records need: one small fixture per format, the faults a BBS or a
// hand-edited file brings, and DOOR.SYS's write-back, which changes the time left and nothing else.
#include "sysop/run/DropFiles.h"
#include "sysop/run/WriteBack.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The fixtures as lines; Join ends each with CR LF, as the formats have it.
std::string Join(const std::vector<std::string>& lines, const char* end = "\r\n") {
    std::string text;
    for (const std::string& l : lines)
        text += l + end;
    return text;
}

const std::vector<std::string> Door32Telnet = {
    "2", "5", "115200", "Mystic BBS 1.12", "17", "Ada Lovelace", "ada", "20", "45", "1", "3",
};

std::vector<std::string> DoorSys52() {
    std::vector<std::string> l = {
        "COM1:",    "38400",    "8",        "2",  "38400", "Y",        "N",    "Y",   "Y",    "Ada Caller", "London",
        "555-0100", "555-0101", "s3cret",   "30", "12",    "01/02/26", "2700", "45",  "GR",   "24",         "N",
        "1,2,3",    "3",        "12/31/26", "17", "Z",     "4",        "9",    "100", "5000",
    };
    for (int i = 32; i <= 52; ++i)
        l.push_back("x" + std::to_string(i));
    return l;
}

const std::vector<std::string> DorInfo = {
    "Warden BBS", "Sid", "Sysop", "COM2", "19200 BAUD,N,8,1", "0", "Ada", "Caller", "London", "1", "40", "30", "-1",
};

std::vector<std::string> ChainTxt() {
    std::vector<std::string> l = {
        "17",         "ada",        "Ada Caller", "",        "36",    "F", "100",        "01/02/26",
        "80",         "25",         "55",         "0",       "0",     "1", "1",          "5400",
        "/bbs/text/", "/bbs/data/", "log.txt",    "sys.log", "57600", "1", "Warden BBS", "Sid",
        "3600",       "0",          "10",         "2",       "20",    "3", "8N1",
    };
    return l;
}

struct GoodCase {
    const char* Name;
    DropFormat Format;
    std::string Text;
    BbsCall Expected;
};

std::vector<GoodCase> GoodCases() {
    std::vector<std::string> door32Local = Door32Telnet;
    door32Local[0] = "0";
    door32Local[1] = "0";
    door32Local[2] = "0";
    door32Local[9] = "0";
    std::vector<std::string> doorSysLocal = DoorSys52();
    doorSysLocal[0] = "COM0:";
    doorSysLocal[19] = "NG";
    std::vector<std::string> doorSys31 = DoorSys52();
    doorSys31.resize(31);
    std::vector<std::string> chainLocal = ChainTxt();
    chainLocal[20] = "KB";
    std::vector<std::string> spaced = Door32Telnet;
    spaced[8] = "  45 ";
    return {
        {"DOOR32.SYS telnet",
         DropFormat::Door32Sys,
         Join(Door32Telnet),
         {CommType::Telnet, 5, 115200, "Ada Lovelace", "ada", 20, 45 * 60, true, 3}},
        {"DOOR32.SYS local, ASCII",
         DropFormat::Door32Sys,
         Join(door32Local),
         {CommType::Local, 0, 0, "Ada Lovelace", "ada", 20, 45 * 60, false, 3}},
        {"DOOR32.SYS with bare LF and blanks around a number",
         DropFormat::Door32Sys,
         Join(spaced, "\n"),
         {CommType::Telnet, 5, 115200, "Ada Lovelace", "ada", 20, 45 * 60, true, 3}},
        {"DOOR.SYS of 52 lines",
         DropFormat::DoorSys,
         Join(DoorSys52()),
         {CommType::Serial, 1, 38400, "Ada Caller", "London", 30, 2700, true, 2}},
        {"DOOR.SYS of 31 lines, local, no graphics",
         DropFormat::DoorSys,
         Join(doorSysLocal),
         {CommType::Local, 0, 0, "Ada Caller", "London", 30, 2700, false, 2}},
        {"DOOR.SYS of the older 31 lines",
         DropFormat::DoorSys,
         Join(doorSys31),
         {CommType::Serial, 1, 38400, "Ada Caller", "London", 30, 2700, true, 2}},
        {"DORINFO1.DEF",
         DropFormat::DorInfo,
         Join(DorInfo),
         {CommType::Serial, 2, 19200, "Ada Caller", "London", 40, 30 * 60, true, 0}},
        {"CHAIN.TXT",
         DropFormat::ChainTxt,
         Join(ChainTxt()),
         {CommType::Serial, 1, 57600, "Ada Caller", "ada", 55, 5400, true, 0}},
        {"CHAIN.TXT of a local logon",
         DropFormat::ChainTxt,
         Join(chainLocal),
         {CommType::Local, 0, 0, "Ada Caller", "ada", 55, 5400, true, 0}},
    };
}

TEST(DropFiles, EachFormatGivesTheCallAsItsBbsWroteIt) {
    for (const GoodCase& c : GoodCases()) {
        BbsCall call;
        std::string error;
        ASSERT_TRUE(ParseDropFile(c.Format, c.Text, call, error)) << c.Name << ": " << error;
        const BbsCall& e = c.Expected;
        EXPECT_EQ(call.Comm, e.Comm) << c.Name;
        EXPECT_EQ(call.Port, e.Port) << c.Name;
        EXPECT_EQ(call.BaudRate, e.BaudRate) << c.Name;
        EXPECT_EQ(call.UserName, e.UserName) << c.Name;
        EXPECT_EQ(call.UserInfo2, e.UserInfo2) << c.Name;
        EXPECT_EQ(call.SecurityLevel, e.SecurityLevel) << c.Name;
        EXPECT_EQ(call.SecondsLeft, e.SecondsLeft) << c.Name;
        EXPECT_EQ(call.Ansi, e.Ansi) << c.Name;
        EXPECT_EQ(call.Node, e.Node) << c.Name;
    }
}

TEST(DropFiles, TheFormatComesFromTheNameInAnyCase) {
    struct {
        const char* Name;
        bool Known;
        DropFormat Format;
    } cases[] = {
        {"/srv/bbs/node1/door32.sys", true, DropFormat::Door32Sys},
        {"DOOR.SYS", true, DropFormat::DoorSys},
        {"dorinfo1.def", true, DropFormat::DorInfo},
        {"DORINFO7.DEF", true, DropFormat::DorInfo},
        {"Chain.Txt", true, DropFormat::ChainTxt},
        {"DORINFO.DEF", false, DropFormat::DorInfo},
        {"door.sys.bak", false, DropFormat::DoorSys},
        {"TWDOOR.1", false, DropFormat::DoorSys},
    };
    for (const auto& c : cases) {
        DropFormat format = DropFormat::Door32Sys;
        EXPECT_EQ(FormatOfName(c.Name, format), c.Known) << c.Name;
        if (c.Known) {
            EXPECT_EQ(format, c.Format) << c.Name;
        }
    }
}

struct BadCase {
    const char* Name;
    DropFormat Format;
    std::vector<std::string> Lines;
    const char* Error; // the start of the message
};

std::vector<std::string> With(std::vector<std::string> lines, size_t line, const std::string& value) {
    lines[line - 1] = value;
    return lines;
}

std::vector<std::string> Cut(std::vector<std::string> lines, size_t count) {
    lines.resize(count);
    return lines;
}

TEST(DropFiles, AMalformedFileNamesTheLineAtFault) {
    const std::string longName(31, 'n');
    const BadCase cases[] = {
        {"DOOR32.SYS cut after the emulation", DropFormat::Door32Sys, Cut(Door32Telnet, 10), "line 11: missing"},
        {"DOOR32.SYS comm type 3", DropFormat::Door32Sys, With(Door32Telnet, 1, "3"), "line 1: the comm type"},
        {"DOOR32.SYS minutes not a number", DropFormat::Door32Sys, With(Door32Telnet, 9, "45m"),
         "line 9: the minutes left"},
        {"DOOR32.SYS negative minutes", DropFormat::Door32Sys, With(Door32Telnet, 9, "-1"), "line 9:"},
        {"DOOR32.SYS minutes beyond a 32-bit count of seconds", DropFormat::Door32Sys,
         With(Door32Telnet, 9, "35791395"), "line 9:"},
        {"DOOR32.SYS name longer than its field", DropFormat::Door32Sys, With(Door32Telnet, 6, longName),
         "line 6: the user's real name is 31 characters long"},
        {"DOOR32.SYS security level 256", DropFormat::Door32Sys, With(Door32Telnet, 8, "256"),
         "line 8: the security level"},
        {"DOOR32.SYS node 0", DropFormat::Door32Sys, With(Door32Telnet, 11, "0"), "line 11: the node number"},
        {"DOOR32.SYS empty handle", DropFormat::Door32Sys, With(Door32Telnet, 2, ""), "line 2:"},
        {"DOOR32.SYS serial on COM0", DropFormat::Door32Sys, With(With(Door32Telnet, 1, "1"), 2, "0"), "line 2:"},
        {"DOOR.SYS cut before the graphics mode", DropFormat::DoorSys, Cut(DoorSys52(), 19), "line 20: missing"},
        {"DOOR.SYS port not COMn", DropFormat::DoorSys, With(DoorSys52(), 1, "TCP:"), "line 1: the COM port"},
        {"DOOR.SYS seconds not a number", DropFormat::DoorSys, With(DoorSys52(), 18, "lots"),
         "line 18: the seconds left"},
        {"DOOR.SYS graphics mode unknown", DropFormat::DoorSys, With(DoorSys52(), 20, "VT"),
         "line 20: the graphics mode"},
        {"DOOR.SYS name longer than its field", DropFormat::DoorSys, With(DoorSys52(), 10, longName), "line 10:"},
        {"DORINFO1.DEF settings without a speed", DropFormat::DorInfo, With(DorInfo, 5, "BAUD,N,8,1"), "line 5:"},
        {"DORINFO1.DEF names too long together", DropFormat::DorInfo,
         With(With(DorInfo, 7, std::string(20, 'f')), 8, std::string(10, 'l')), "line 7: the caller's name is 31"},
        {"DORINFO1.DEF cut before the minutes", DropFormat::DorInfo, Cut(DorInfo, 11), "line 12: missing"},
        {"CHAIN.TXT ANSI flag 2", DropFormat::ChainTxt, With(ChainTxt(), 14, "2"), "line 14:"},
        {"CHAIN.TXT speed not a number", DropFormat::ChainTxt, With(ChainTxt(), 21, "fast"), "line 21:"},
        {"CHAIN.TXT cut before the COM port", DropFormat::ChainTxt, Cut(ChainTxt(), 21), "line 22: missing"},
        {"an empty file", DropFormat::Door32Sys, {}, "line 1: missing"},
    };
    for (const BadCase& c : cases) {
        BbsCall call;
        std::string error;
        EXPECT_FALSE(ParseDropFile(c.Format, Join(c.Lines), call, error)) << c.Name;
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << c.Name << ": " << error;
    }
}

TEST(DropFiles, ThePasswordNeverAppearsInAnError) {
    // Every line around the password made bad in turn: none of the messages may quote it.
    for (size_t line : {size_t{13}, size_t{15}, size_t{16}, size_t{18}}) {
        BbsCall call;
        std::string error;
        ParseDropFile(DropFormat::DoorSys, Join(With(DoorSys52(), line, "s3cret")), call, error);
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
}

TEST(DropFiles, DoorSysWriteBackChangesOnlyTheTimeLeft) {
    struct {
        const char* Name;
        std::string Text;
        int32_t Seconds;
        std::string Expected;
    } cases[] = {
        {"CR LF throughout", Join(DoorSys52()), 1234, Join(With(With(DoorSys52(), 18, "1234"), 19, "20"))},
        {"mixed line ends and a last line without one",
         Join(Cut(DoorSys52(), 17), "\n") + "2700\r\n45\n" + Join({"GR", "24"}, "\r\n") + "tail", 61,
         Join(Cut(DoorSys52(), 17), "\n") + "61\r\n1\n" + Join({"GR", "24"}, "\r\n") + "tail"},
        {"a time gone below zero is written as none", Join(DoorSys52()), -5,
         Join(With(With(DoorSys52(), 18, "0"), 19, "0"))},
    };
    for (const auto& c : cases) {
        BbsCall call;
        std::string error;
        ASSERT_TRUE(ParseDropFile(DropFormat::DoorSys, c.Text, call, error)) << c.Name << ": " << error;
        EXPECT_EQ(DoorSysWithTimeLeft(c.Text, c.Seconds), c.Expected) << c.Name;
    }
}

class WriteBackTest : public ::testing::Test {
  protected:
    void SetUp() override { Dir = MakeScratchDir("write-back"); }
    void TearDown() override {
        chmod(Dir.c_str(), 0700);
        std::filesystem::remove_all(Dir);
    }
    std::string Dir;
};

TEST_F(WriteBackTest, TheFileIsReplacedWithItsModeAndALinkStaysALink) {
    std::string file = Dir + "/DOOR.SYS", link = Dir + "/door.sys";
    WriteBytes(file, Bytes{'o', 'l', 'd'});
    chmod(file.c_str(), 0640);
    ASSERT_EQ(symlink("DOOR.SYS", link.c_str()), 0);
    std::string error;
    ASSERT_TRUE(ReplaceTextFile(link, "new\r\n", error)) << error;
    EXPECT_EQ(ReadText(file), "new\r\n");
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing of the write is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator()), 2);
}

TEST_F(WriteBackTest, AFolderThatTakesNoNewFileGetsTheFileRewrittenInPlace) {
    std::string file = Dir + "/DOOR.SYS";
    WriteBytes(file, Bytes(100, 'x'));
    // A folder that refuses new entries: without write permission for an ordinary user; root, whom permissions do
    // not stop, meets an immutable folder (whose files stay writable) where the file system has the attribute.
    std::string immutable = "chattr +i '" + Dir + "' 2>/dev/null";
    bool locked = geteuid() == 0 ? std::system(immutable.c_str()) == 0 : chmod(Dir.c_str(), 0500) == 0;
    if (!locked) GTEST_SKIP() << "no way to make a folder refuse new files here";
    std::string error;
    bool replaced = ReplaceTextFile(file, "short\n", error);
    if (geteuid() == 0) std::system(("chattr -i '" + Dir + "'").c_str());
    ASSERT_TRUE(replaced) << error;
    EXPECT_EQ(ReadText(file), "short\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator()), 1);
}

// The BBS may keep its drop file under a second name (a hard link): both names see the time the door left.
TEST_F(WriteBackTest, AFileWithASecondNameIsWrittenWhereItIs) {
    std::string file = Dir + "/DOOR.SYS", other = Dir + "/node1.sys";
    WriteBytes(file, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
    std::string error;
    ASSERT_TRUE(ReplaceTextFile(file, "new\r\n", error)) << error;
    EXPECT_EQ(ReadText(file), "new\r\n");
    EXPECT_EQ(ReadText(other), "new\r\n");
}

TEST_F(WriteBackTest, AFileThatIsNotThereIsReportedWithTheSystemsReason) {
    std::string error;
    EXPECT_FALSE(ReplaceTextFile(Dir + "/DOOR.SYS", "x", error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

} // namespace
