// Start-up from the command line, the environment and the node files, its failures, and the end of a door run.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/devices/Console.h"
#include "platform/devices/SerialHardware.h"
#include "screen/ColourWriter.h"
#include "screen/DirectVideo.h"
#include "screen/ScreenState.h"
#include "serial/PortLayer.h"
#include "serial/SerialState.h"
#include "tests/door/NodeFilesFixture.h"
#include "tests/support/VirtualPc.h"

#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The exact record sizes in bytes. A file one byte shorter is refused at start-up, a longer one is
// read only up to this size, and EndDoor writes back exactly DropSize bytes.
constexpr int DropSize = 1453;
constexpr int ConfigSize = 10000;

class StartDoorTest : public VirtualPcTest {
  protected:
    // The base class goes first, then the units, then the drive. Bbs is built before SetUp runs
    // and maps drive C in its constructor, so the mapping is made again here, after the base class
    // has set up its machine.
    void SetUp() override {
        VirtualPcTest::SetUp();
        StartUnits();
        SetDrive('C', Bbs.Root);
    }
    // The units' start-up steps that run before the door kit's, as the program runs them.
    static void StartUnits() {
        ConsoleInit();
        PortLayerInit();
        UartInit();
        TimerInit();
    }
    // Lives as long as the test, and its destructor removes the folder. The files stay when
    // ResetEverything is called inside a test, so a loop has to rewrite or remove them itself.
    BbsFolder Bbs;
};

// --- Numbers and names ---------------------------------------------------------------------------------------

struct NumberCase {
    // Name is only printed when a check fails; several of the texts look alike or cannot be seen
    // in a message.
    const char* Name;
    const char* Text;
    int32_t Value;
};

// Text that is not a number gives 0, the same as "0", so a caller cannot tell them apart and has
// to refuse 0 itself if that matters. Leading spaces are skipped, but a trailing one spoils the
// number. Decimal must fit a signed 32-bit value, while hex may use all 32 bits, so $FFFFFFFF is
// -1 and 2147483648 is 0.
TEST(StrToInt, ReadsDecimalAndDollarHexOrGivesZero) {
    const NumberCase cases[] = {
        {"plain", "7", 7},
        {"leading spaces", "  7", 7},
        {"plus sign", "+7", 7},
        {"minus sign", "-1", -1},
        {"dollar hex", "$0A", 10},
        {"small hex letters", "$ff", 255},
        {"negative hex", "-$10", -16},
        {"largest", "2147483647", 2147483647},
        {"smallest", "-2147483648", INT32_MIN},
        {"hex bit pattern", "$FFFFFFFF", -1},
        {"one past largest", "2147483648", 0},
        {"nine hex digits", "$100000000", 0},
        {"trailing letter", "7x", 0},
        {"trailing space", "7 ", 0},
        {"empty", "", 0},
        {"sign alone", "-", 0},
        {"dollar alone", "$", 0},
        {"hex letter without dollar", "A", 0},
        {"tab is not a space", "\t7", 0},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(StrToInt(c.Text), c.Value) << c.Name;
}

TEST(IntToStr, WritesSignAndNoPadding) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(57), "57");
    EXPECT_EQ(IntToStr(-61), "-61");
    // The smallest value has no positive counterpart in 32 bits, so writing it by turning the sign
    // round first would overflow.
    EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
}

// Node also picks the outcome to expect: 1 starts the door, 0 is an invalid argument, and 255 is a
// valid number for which no files exist.
struct NodeArgumentCase {
    const char* Name;
    const char* Argument;
    int Node; // 0: invalid
};

// The texts follow the rules of StrToInt: " 1" and "$01" give 1, while "1x" and "one" give 0 and
// fail as a node number. 255 and 256 lie on either side of the upper limit.
TEST_F(StartDoorTest, NodeArgumentIsReadAsANumberFrom1To255) {
    const NodeArgumentCase cases[] = {
        {"plain", "1", 1},        {"space and digit", " 1", 1},
        {"dollar hex", "$01", 1}, {"trailing letter", "1x", 0},
        {"zero", "0", 0},         {"256", "256", 0},
        {"minus one", "-1", 0},   {"word", "one", 0},
        {"empty", "", 0},         {"255 has no files", "255", 255},
    };
    for (const NodeArgumentCase& c : cases) {
        // The order matters: the reset clears what the last case left, the units start on the
        // clean machine, and drive C is mapped again before anything uses it.
        ResetEverything();
        StartUnits();
        SetDrive('C', Bbs.Root);
        Bbs.MakeNode();
        SetCommandLine({c.Argument, "ignored"});
        // RunToHalt gives the exit code, or -1 when the function came back without ending the
        // program. For StartDoor, -1 therefore means that the door started.
        int code = RunToHalt(StartDoor);
        if (c.Node == 1) {
            EXPECT_EQ(code, -1) << c.Name;
            EXPECT_EQ(Door.NodeNumber, 1) << c.Name;
        } else if (c.Node == 0) {
            EXPECT_EQ(code, 0) << c.Name;
            // Row 3 because the title and the line of dashes take the first two rows.
            EXPECT_EQ(TrimRight(ScreenRow(3)), "\xFE Invalid Node Number!") << c.Name;
        } else {
            EXPECT_EQ(code, 0) << c.Name;
            // This failure is the missing file and not the range check, which shows that 255 was
            // accepted. The name is shown as it is built, with two backslashes after the SYSTEM
            // path.
            EXPECT_EQ(TrimRight(ScreenRow(3)), "\xFE File Not Found: C:\\BBS\\\\CONFIG.255") << c.Name;
        }
    }
}

// --- The failure table: cleared screen, title, dashes, message, exit code 0 -----------------------------------

struct FailureCase {
    // One way for start-up to fail: what the BBS provides, and the message rows to expect. Both
    // files can be left out separately, so each failure can be brought about alone.
    const char* Name;
    std::vector<std::string> Arguments;
    const char* System; // nullptr: not set
    bool WriteConfig, WriteDrop;
    std::vector<std::string> Message; // rows 3 on
};

TEST_F(StartDoorTest, EveryStartupFailureShowsItsMessageAndEndsWithCodeZero) {
    // Apart from the cause under test, each row leaves the earlier steps in order, so no other
    // failure can come first. The SYSTEM path is shown in capitals and followed by two
    // backslashes, whether or not it was set with one at its end.
    const FailureCase cases[] = {
        {"no argument", {}, "C:\\BBS", true, true, {"Usage  : DOORNAME <Node Number>"}},
        {"invalid node", {"0"}, "C:\\BBS", true, true, {"\xFE Invalid Node Number!"}},
        {"SYSTEM not set",
         {"1"},
         nullptr,
         true,
         true,
         {"\xFE You Must have enviroment SYSTEM set to point to your bbs path!", "\xFE Example: SET SYSTEM=C:\\BBS\\"}},
        {"SYSTEM empty",
         {"1"},
         "",
         true,
         true,
         {"\xFE You Must have enviroment SYSTEM set to point to your bbs path!", "\xFE Example: SET SYSTEM=C:\\BBS\\"}},
        {"configuration missing", {"1"}, "C:\\BBS", false, true, {"\xFE File Not Found: C:\\BBS\\\\CONFIG.1"}},
        {"configuration missing, small letters",
         {"1"},
         "c:\\bbs",
         false,
         true,
         {"\xFE File Not Found: C:\\BBS\\\\CONFIG.1"}},
        {"configuration missing, SYSTEM ends in backslash",
         {"1"},
         "C:\\BBS\\",
         false,
         true,
         {"\xFE File Not Found: C:\\BBS\\\\CONFIG.1"}},
        {"drop file missing", {"1"}, "C:\\BBS", true, false, {"\xFE File Not Found: C:\\BBS\\NODE1\\TWDOOR.1"}},
        {"drive without a folder", {"1"}, "D:\\BBS", true, true, {"\xFE File Not Found: D:\\BBS\\\\CONFIG.1"}},
    };
    for (const FailureCase& c : cases) {
        ResetEverything();
        StartUnits();
        SetDrive('C', Bbs.Root);
        // The folder outlives the reset, so without these two lines a file from the case before
        // would still be there and a "missing" case would start normally.
        std::filesystem::remove(Bbs.Host("BBS/CONFIG.1"));
        std::filesystem::remove(Bbs.Host("BBS/NODE1/TWDOOR.1"));
        if (c.WriteConfig) Bbs.Write("BBS/CONFIG.1", StandardConfig());
        if (c.WriteDrop) Bbs.Write("BBS/NODE1/TWDOOR.1", StandardDrop());
        SetCommandLine(c.Arguments);
        // With nullptr the variable stays unset after the reset, which is a different case from
        // setting it to an empty text.
        if (c.System) SetEnvironment("SYSTEM", c.System);
        // Something on the screen beforehand, which the failure clears.
        ConsoleWrite("left by the BBS");
        EXPECT_EQ(RunToHalt(DoorKitStartup), 0) << c.Name;
        std::string title = TrimRight(ScreenRow(1));
        EXPECT_EQ(title.size(), 75u) << c.Name;
        // Only the beginning of the title is compared; its full length is checked above, and the
        // dashes below are as long.
        EXPECT_EQ(title.rfind("Tallowen DoorKit (Uart) v1.0 BETA", 0), 0u) << c.Name;
        EXPECT_EQ(TrimRight(ScreenRow(2)), std::string(75, '-')) << c.Name;
        for (size_t i = 0; i < c.Message.size(); ++i)
            EXPECT_EQ(TrimRight(ScreenRow(3 + static_cast<int>(i))), c.Message[i]) << c.Name;
        EXPECT_FALSE(ScreenShows("left by the BBS")) << c.Name;
        // A start that fails must not have opened a capture on the way.
        EXPECT_EQ(Bbs.Exists("BBS/TWCAP1.CAP"), false) << c.Name;
    }
}

// A record that cannot be read whole ends the program with the runtime's error and its number.
struct RecordFailureCase {
    const char* Name;
    // These hide the constants of the same names inside the struct. In the test, c.DropSize is the
    // length to write and plain DropSize is the full record.
    size_t ConfigSize, DropSize;
    int Code;
    const char* Report;
};

TEST_F(StartDoorTest, AShortRecordEndsWithTheRuntimeErrorBeforeAnythingIsShown) {
    // Each case cuts one file and leaves the other whole, so the file named in the report shows
    // which read failed. One byte short and completely empty are treated alike.
    const RecordFailureCase cases[] = {
        {"drop file of 1000 bytes", ConfigSize, 1000, 100,
         "Runtime error 100: disk read error in C:\\BBS\\NODE1\\TWDOOR.1"},
        {"drop file one byte short", ConfigSize, DropSize - 1, 100,
         "Runtime error 100: disk read error in C:\\BBS\\NODE1\\TWDOOR.1"},
        {"empty drop file", ConfigSize, 0, 100, "Runtime error 100: disk read error in C:\\BBS\\NODE1\\TWDOOR.1"},
        {"configuration one byte short", ConfigSize - 1, DropSize, 100,
         "Runtime error 100: disk read error in C:\\BBS\\\\CONFIG.1"},
    };
    for (const RecordFailureCase& c : cases) {
        ResetEverything();
        StartUnits();
        SetDrive('C', Bbs.Root);
        Bytes config = StandardConfig(), drop = StandardDrop();
        // Cuts bytes off the end; the fields before the cut keep their values.
        config.resize(c.ConfigSize);
        drop.resize(c.DropSize);
        Bbs.MakeNode(config, drop);
        EXPECT_EQ(RunToHalt(StartDoor), c.Code) << c.Name;
        EXPECT_TRUE(ScreenShows(c.Report)) << c.Name;
        // The title is missing because the records are read before the screen is set up.
        EXPECT_FALSE(ScreenShows("Tallowen")) << c.Name;
    }
}

TEST_F(StartDoorTest, AnUnreadableConfigurationIsAnAccessError) {
    Bbs.MakeNode();
    // Mode 0200 lets the owner write but not read.
    chmod(Bbs.Host("BBS/CONFIG.1").c_str(), 0200);
    EXPECT_EQ(RunToHalt(StartDoor), 5);
    EXPECT_TRUE(ScreenShows("Runtime error 5: file access denied in C:\\BBS\\\\CONFIG.1"));
}

// Both node files are opened for reading and writing, so a file marked read-only is refused at the start as DOS
// refuses it, for every user the door may run as.
TEST_F(StartDoorTest, AMarkedNodeFileIsRefusedAtTheStartAndKeptAsItWas) {
    struct MarkCase {
        const char* Name;
        const char* File;
        mode_t Mode;
        const char* Report;
    };
    const MarkCase cases[] = {
        {"read-only drop file", "BBS/NODE1/TWDOOR.1", 0444,
         "Runtime error 5: file access denied in C:\\BBS\\NODE1\\TWDOOR.1"},
        {"unreadable drop file", "BBS/NODE1/TWDOOR.1", 0200,
         "Runtime error 5: file access denied in C:\\BBS\\NODE1\\TWDOOR.1"},
        {"read-only configuration", "BBS/CONFIG.1", 0444, "Runtime error 5: file access denied in C:\\BBS\\\\CONFIG.1"},
    };
    for (const MarkCase& c : cases) {
        ResetEverything();
        StartUnits();
        SetDrive('C', Bbs.Root);
        Bbs.MakeNode();
        // Read before the mode changes, as the host may refuse to read the file afterwards.
        Bytes before = Bbs.Read(c.File);
        chmod(Bbs.Host(c.File).c_str(), c.Mode);
        EXPECT_EQ(RunToHalt(StartDoor), 5) << c.Name;
        EXPECT_TRUE(ScreenShows(c.Report)) << c.Name;
        // The mode goes back before the file is read for the comparison, and so that the next case
        // can write its files again.
        chmod(Bbs.Host(c.File).c_str(), 0644);
        EXPECT_EQ(Bbs.Read(c.File), before) << c.Name;
    }
}

TEST_F(StartDoorTest, LongerRecordsAreReadUpToTheirSize) {
    Bytes config = StandardConfig(), drop = StandardDrop();
    // The added bytes are 0xEE, a value that would stand out if it were read into a record or
    // written back.
    config.resize(ConfigSize + 100, 0xEE);
    drop.resize(1500, 0xEE);
    Bbs.MakeNode(config, drop);
    ASSERT_EQ(RunToHalt(StartDoor), -1);
    EXPECT_EQ(NodeConfig.DropFilePath.View(), "C:\\BBS\\NODE1");
    EXPECT_EQ(DropFile.SecondsLeft, 3600);
    EXPECT_EQ(RunToHalt(EndDoor), -1);
    Bytes written = Bbs.Read("BBS/NODE1/TWDOOR.1");
    // The drop file had 1500 bytes and comes back with 1453: the 47 extra bytes are not carried
    // over.
    ASSERT_EQ(written.size(), static_cast<size_t>(DropSize));
    // The range is that of the shorter file, so the longer one is never read past its end.
    // SecondsLeft matches too, since no whole second has been taken off.
    EXPECT_TRUE(std::equal(written.begin(), written.end(), drop.begin()));
}

// --- What start-up sets up -------------------------------------------------------------------------------------

TEST_F(StartDoorTest, EmulationIsAnsiOnlyForExactlyANS) {
    // Capitals count, and whatever is not exactly "ANS", the empty field included, falls back to
    // ASC.
    const std::pair<const char*, const char*> cases[] = {{"ANS", "ANS"}, {"ans", "ASC"}, {"ASC", "ASC"}, {"", "ASC"}};
    for (const auto& [emulation, mode] : cases) {
        ResetEverything();
        StartUnits();
        SetDrive('C', Bbs.Root);
        Bytes drop = StandardDrop();
        SetField(drop.data(), *FindField(NodeRecordKind::Drop, "Emulation"), emulation);
        Bbs.MakeNode(StandardConfig(), drop);
        ASSERT_EQ(RunToHalt(StartDoor), -1) << emulation;
        EXPECT_EQ(Door.EmulationMode, mode) << emulation;
    }
}

TEST_F(StartDoorTest, WithTheBarOnTheWindowStartsOnRow3AndTheCursorStaysWhereItWas) {
    Bytes drop = StandardDrop();
    SetField(drop.data(), *FindField(NodeRecordKind::Drop, "StatusBarOn"), "1");
    Bbs.MakeNode(StandardConfig(), drop);
    // No window is set yet, so this is a place on the screen. It lies below the bar and should not
    // move.
    MoveCursor(5, 10);
    ASSERT_EQ(RunToHalt(DoorKitStartup), -1);
    EXPECT_EQ(Console.WindowTop, 3);
    EXPECT_EQ(Console.WindowBottom, 25);
    EXPECT_EQ(Screen.ScreenBottom, 25);
    EXPECT_EQ(Screen.MirrorColumn, 5);
    EXPECT_EQ(Screen.MirrorRow, 10);
    // The video cursor counts from 0, while the mirror and MoveCursor count from 1.
    EXPECT_EQ(Video.CursorRow + 1, 10);
    EXPECT_EQ(Video.CursorColumn + 1, 5);
    EXPECT_EQ(ScreenRow(1).substr(0, 10), "Ada Caller");
    // The attribute holds the background in its high half and the foreground in its low half:
    // StatusBack 1 and StatusFore 15 make 0x1F.
    EXPECT_EQ(ScreenAttribute(1, 1), 0x1F);
}

// The cursor and the screen mirror both start at the window's top left, so the door's first text goes below the
// bar, not over it.
TEST_F(StartDoorTest, WithTheBarOnACursorInsideTheBarRowsGoesToTheWindowTop) {
    // Both rows of the bar, since a check for row 1 alone would let text start in row 2.
    for (int startRow : {1, 2}) {
        SCOPED_TRACE(startRow);
        ResetEverything();
        StartUnits();
        DetectVideo();
        SetDrive('C', Bbs.Root);
        Bytes drop = StandardDrop();
        SetField(drop.data(), *FindField(NodeRecordKind::Drop, "StatusBarOn"), "1");
        Bbs.MakeNode(StandardConfig(), drop);
        MoveCursor(7, startRow);
        ASSERT_EQ(RunToHalt(StartDoor), -1);
        EXPECT_EQ(Video.CursorRow + 1, 3);
        EXPECT_EQ(Video.CursorColumn + 1, 1);
        EXPECT_EQ(Screen.MirrorRow, 3);
        EXPECT_EQ(Screen.MirrorColumn, 1);
        // Copied after start-up has drawn the bar and before the door writes, so the comparison
        // shows only what the text did.
        std::string bar[] = {ScreenRow(1), ScreenRow(2)};
        ASSERT_EQ(RunToHalt([] { WriteColour("@X0EHello"); }), -1);
        EXPECT_EQ(ScreenRow(1), bar[0]) << "the bar is left as it was drawn";
        EXPECT_EQ(ScreenRow(2), bar[1]);
        // The colour code takes up no cells, so the text begins in column 1.
        EXPECT_EQ(ScreenRow(3).substr(0, 5), "Hello");
    }
}

TEST_F(StartDoorTest, WithTheBarOffTheCursorGoesToColumn1OfItsRowOrRow2) {
    // Each pair is the row before and the row after. Row 1 is moved to row 2, and the other rows
    // stay, down to the last one, 25.
    const std::pair<int, int> cases[] = {{10, 10}, {1, 2}, {25, 25}};
    for (const auto& [startRow, row] : cases) {
        ResetEverything();
        StartUnits();
        SetDrive('C', Bbs.Root);
        Bbs.MakeNode();
        MoveCursor(5, startRow);
        ASSERT_EQ(RunToHalt(StartDoor), -1) << startRow;
        EXPECT_EQ(Console.WindowTop, 1) << startRow;
        EXPECT_EQ(Video.CursorRow + 1, row) << startRow;
        EXPECT_EQ(Video.CursorColumn + 1, 1) << startRow;
        EXPECT_EQ(Screen.MirrorRow, startRow) << startRow;
    }
}

TEST_F(StartDoorTest, TheClocksStartAtTheSessionAndTheWarningIsClear) {
    Bbs.MakeNode();
    SetTestTicks(1000);
    // Set beforehand, so the check at the end proves that start-up clears it and does not merely
    // find it clear.
    Door.TimeWarned = true;
    ASSERT_EQ(RunToHalt(DoorKitStartup), -1);
    EXPECT_GE(Door.SessionStamp, 1000u);
    // The stamps are taken in this order: session, refresh, idle. The clock may or may not have
    // moved between two of them, so equal values are accepted.
    EXPECT_GE(Door.RefreshStamp, Door.SessionStamp);
    EXPECT_GE(Door.IdleStamp, Door.RefreshStamp);
    EXPECT_FALSE(Door.TimeWarned);
}

TEST_F(StartDoorTest, LocalModeNeverLooksAtThePort) {
    // Port number 0 cannot be opened and would end a remote start, so a local start that succeeds
    // with it has not tried the port.
    Bbs.MakeNode(Record(NodeRecordKind::Config, {"DropFilePath=C:\\BBS\\NODE1", "ComPortNumber=0"}));
    ASSERT_EQ(RunToHalt(StartDoor), -1);
    EXPECT_EQ(Screen.DoorPort, nullptr);
    EXPECT_EQ(RunToHalt(EndDoor), -1);
}

TEST_F(StartDoorTest, APortThatDoesNotOpenIsReportedBelowTheScreenWithCodeZero) {
    // A valid port with no hardware behind it and two numbers that are not accepted. All three end
    // with the same message and number.
    const std::pair<const char*, const char*> cases[] = {
        {"COM1 without a UART", "1"}, {"port number 0", "0"}, {"port number 9", "9"}};
    for (const auto& [name, port] : cases) {
        ResetEverything();
        StartUnits();
        SetDrive('C', Bbs.Root);
        Bytes config = StandardConfig(), drop = StandardDrop();
        SetField(config.data(), *FindField(NodeRecordKind::Config, "ComPortNumber"), port);
        SetField(drop.data(), *FindField(NodeRecordKind::Drop, "LocalMode"), "0");
        Bbs.MakeNode(config, drop);
        // This failure does not clear the screen as the others do. The line written here must stay
        // on row 1, with the message on row 2 and the cursor on row 3.
        ConsoleWriteLine("left by the BBS");
        EXPECT_EQ(RunToHalt(StartDoor), 0) << name;
        EXPECT_EQ(TrimRight(ScreenRow(1)), "left by the BBS") << name;
        EXPECT_EQ(TrimRight(ScreenRow(2)), "\xFE Failed to open port: 8906") << name;
        EXPECT_EQ(Video.CursorRow + 1, 3) << name;
    }
}

// The UART's modem control register: DTR and RTS in its two low bits.
constexpr uint16_t Com1ModemControl = 0x3F8 + 4;
// Both bits have to be up, so the tests compare the masked value with the whole mask. A plain test
// for non-zero would pass with only one of them.
constexpr uint8_t DtrAndRts = 0x03;

TEST_F(StartDoorTest, APortThatOpensIsLeftWithDtrAndRtsUpAndEndDoorClosesItWithThemUp) {
    // Gives COM1 a UART. Without one the port would not open, and the start would end with the
    // message of the test above.
    AttachScriptedLine(1);
    Bytes drop = StandardDrop();
    SetField(drop.data(), *FindField(NodeRecordKind::Drop, "LocalMode"), "0");
    SetField(drop.data(), *FindField(NodeRecordKind::Drop, "BaudRate"), "2400");
    Bbs.MakeNode(StandardConfig(), drop);
    ASSERT_EQ(RunToHalt(StartDoor), -1);
    ASSERT_NE(Screen.DoorPort, nullptr);
    EXPECT_EQ(PortIn(Com1ModemControl) & DtrAndRts, DtrAndRts);
    ASSERT_EQ(RunToHalt(EndDoor), -1);
    EXPECT_EQ(Screen.DoorPort, nullptr);
    // The register is read again after the port is closed, because closing it is the step that
    // could lower the lines and hang up on the caller.
    EXPECT_EQ(PortIn(Com1ModemControl) & DtrAndRts, DtrAndRts) << "the line is not dropped at the end";
}

// --- The end of a door run -------------------------------------------------------------------------------------

// The drop file with every byte set, so that a byte the door should carry back and did not shows up.
Bytes PatternedDrop() {
    Bytes drop(DropSize);
    for (size_t i = 0; i < drop.size(); ++i)
        drop[i] = static_cast<uint8_t>(i * 7 + 3);
    // Puts the fields that start-up acts on over the pattern, so it has to come after the loop.
    // Left as pattern bytes, they could ask for a remote line or a capture.
    auto set = [&](const char* pair) { SetPair(NodeRecordKind::Drop, drop, pair); };
    set("SecondsLeft=3600");
    set("LocalMode=1");
    set("StatusBarOn=0");
    set("CaptureOn=0");
    set("UserName=Ada Caller");
    return drop;
}

int32_t SecondsLeftOf(const Bytes& drop) {
    int32_t v;
    // Copied out because the field's place in a byte buffer need not be aligned for a 32-bit read.
    std::memcpy(&v, drop.data() + offsetof(DropFileRecord, SecondsLeft), sizeof v);
    return v;
}

TEST_F(StartDoorTest, EndDoorChangesOnlySecondsLeftAndKeepsEveryOtherByte) {
    Bytes drop = PatternedDrop();
    Bbs.MakeNode(StandardConfig(), drop);
    // The clock now moves only when the test moves it, so the time used is exactly 60 seconds and
    // the result can be compared for equality.
    Clock.AutoAdvance = false;
    ASSERT_EQ(RunToHalt(DoorKitStartup), -1);
    AdjustTime(300);
    AdjustTime(300);
    AdvanceTestTicks(1093); // 60 seconds at 18.2 ticks a second (1092 ticks are 59.99... of them)
    ASSERT_EQ(RunToHalt(EndDoor), -1);
    Bytes written = Bbs.Read("BBS/NODE1/TWDOOR.1");
    ASSERT_EQ(written.size(), drop.size());
    // 3600 + 2 * 300 - 60 = 4140. The time added by the sysop and the time used both go into the
    // one field.
    EXPECT_EQ(SecondsLeftOf(written), 3600 + 540);
    // Compared byte by byte, so that a failure names the offset that changed. The four bytes of
    // SecondsLeft are left out, as they were checked above.
    for (size_t i = 0; i < drop.size(); ++i) {
        bool inSecondsLeft =
            i >= offsetof(DropFileRecord, SecondsLeft) && i < offsetof(DropFileRecord, SecondsLeft) + 4;
        if (!inSecondsLeft) {
            EXPECT_EQ(written[i], drop[i]) << "byte " << i;
        }
    }
}

TEST_F(StartDoorTest, EndDoorKeepsTheDropFilesPermissions) {
    Bbs.MakeNode();
    // A mode that differs from the 0644 commonly given to new files, so a file written anew with
    // default rights would be caught.
    chmod(Bbs.Host("BBS/NODE1/TWDOOR.1").c_str(), 0640);
    ASSERT_EQ(RunToHalt(StartDoor), -1);
    ASSERT_EQ(RunToHalt(EndDoor), -1);
    struct stat st;
    ASSERT_EQ(stat(Bbs.Host("BBS/NODE1/TWDOOR.1").c_str(), &st), 0);
    // The mask drops the file type, which stat returns in the same number.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(StartDoorTest, AReadOnlyDropFileEndsWithTheRuntimeErrorAndStaysAsItWas) {
    Bytes drop = PatternedDrop();
    Bbs.MakeNode(StandardConfig(), drop);
    ASSERT_EQ(RunToHalt(StartDoor), -1);
    // Done after the start, because StartDoor itself refuses a read-only drop file. This way the
    // refusal comes from EndDoor.
    chmod(Bbs.Host("BBS/NODE1/TWDOOR.1").c_str(), 0444);
    EXPECT_EQ(RunToHalt(EndDoor), 5);
    EXPECT_TRUE(ScreenShows("Runtime error 5: file access denied in C:\\BBS\\NODE1\\TWDOOR.1"));
    EXPECT_EQ(Bbs.Read("BBS/NODE1/TWDOOR.1"), drop);
}

// A full disk, made by a file-size limit below one record: the write fails, and the BBS keeps the drop file it
// wrote instead of an empty or half-written one.
TEST_F(StartDoorTest, AFailedWriteLeavesTheOldDropFileWhole) {
    Bytes drop = PatternedDrop();
    Bbs.MakeNode(StandardConfig(), drop);
    ASSERT_EQ(RunToHalt(StartDoor), -1);
    // Makes the record in memory differ from the file: 3900 seconds against 3600. If the write
    // went through, the comparison below would show it.
    AdjustTime(300);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 100 bytes is far below the 1453 of a record. Only the soft limit is lowered, so the process
    // may raise it again afterwards.
    small.rlim_cur = 100;
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with an error that the door can report.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    int code = RunToHalt(EndDoor);
    // Limit and signal are put back before the first check, since they hold for the whole test
    // process and its later output.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(code, 101);
    EXPECT_TRUE(ScreenShows("Runtime error 101: disk write error in C:\\BBS\\NODE1\\TWDOOR.1"));
    EXPECT_EQ(Bbs.Read("BBS/NODE1/TWDOOR.1"), drop);
    // No half-written copy is left beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Bbs.Host("BBS/NODE1"))) {
        (void)entry;
        ++files;
    }
    // The drop file is the only file in this folder; the configuration is one level up.
    EXPECT_EQ(files, 1);
}

TEST_F(StartDoorTest, CaptureOnAtStartOpensTheCaptureFileAndEndDoorClosesIt) {
    // The standard record leaves capture off, so this is the one field that differs from a usual
    // start.
    Bytes drop = StandardDrop();
    SetField(drop.data(), *FindField(NodeRecordKind::Drop, "CaptureOn"), "1");
    Bbs.MakeNode(StandardConfig(), drop);
    ASSERT_EQ(RunToHalt(StartDoor), -1);
    EXPECT_TRUE(Door.CaptureFile.Open);
    EXPECT_TRUE(Bbs.Exists("BBS/TWCAP1.CAP"));
    ASSERT_EQ(RunToHalt(EndDoor), -1);
    EXPECT_FALSE(Door.CaptureFile.Open);
    // EndDoor closes the file without clearing the field, so the BBS gets back the setting it
    // wrote and the next run captures again.
    EXPECT_EQ(Bbs.Read("BBS/NODE1/TWDOOR.1")[offsetof(DropFileRecord, CaptureOn)], 1) << "CaptureOn keeps its value";
}

} // namespace
