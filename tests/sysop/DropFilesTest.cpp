// The kit's drop-file routine: the BBSes' drop files read into what the node records need (one small fixture per
// format, the faults a BBS or a hand-edited file brings, the empty fields BBSes leave), the node's records made from
// them, and DOOR.SYS's write-back, which changes the time left and nothing else, in the file that was read.
#include "door/BbsDropFiles.h"
#include "door/NodeDefaults.h"
#include "platform/dos/HostFiles.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"

#include <cstdlib>
#include <cstring>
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
    // The last line gets an end as well, and no lines give an empty text. A test that needs an
    // unfinished last line adds it by hand, as the write-back case does with "tail". Appending
    // whole strings keeps a NUL inside a line, which the control-byte test depends on.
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
    // Written in the order line, port, speed, name, second user field, level, seconds, ANSI, node.
    // The alias and its line are left out here and checked by a test of their own.
    BbsCall Expected;
};

// Every field of the call as the case expects it.
void ExpectCall(const BbsCall& call, const BbsCall& e, const char* name) {
    // EXPECT rather than ASSERT, so that one run reports every field that differs and not just the
    // first.
    EXPECT_EQ(call.Comm, e.Comm) << name;
    EXPECT_EQ(call.Port, e.Port) << name;
    EXPECT_EQ(call.BaudRate, e.BaudRate) << name;
    EXPECT_EQ(call.UserName, e.UserName) << name;
    EXPECT_EQ(call.UserInfo2, e.UserInfo2) << name;
    EXPECT_EQ(call.SecurityLevel, e.SecurityLevel) << name;
    EXPECT_EQ(call.SecondsLeft, e.SecondsLeft) << name;
    EXPECT_EQ(call.Ansi, e.Ansi) << name;
    EXPECT_EQ(call.Node, e.Node) << name;
}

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
    // Cutting at 31 drops exactly the filler lines, so the call must come out the same as from the
    // 52 lines.
    doorSys31.resize(31);
    std::vector<std::string> chainLocal = ChainTxt();
    chainLocal[20] = "KB";
    std::vector<std::string> spaced = Door32Telnet;
    spaced[8] = "  45 ";
    // The expected time is in seconds for every format. Formats that give minutes are multiplied
    // out, 45 * 60 = 2700 for DOOR32.SYS and 30 * 60 = 1800 for DORINFO1.DEF, while 2700 in
    // DOOR.SYS and 5400 in CHAIN.TXT are taken as they stand.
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
        // A new call for each case, so a field the parser leaves unset shows its default and not
        // the value of the case before.
        BbsCall call;
        std::string error;
        ASSERT_TRUE(ParseDropFile(c.Format, c.Text, call, error)) << c.Name << ": " << error;
        ExpectCall(call, c.Expected, c.Name);
    }
}

TEST(DropFiles, TheFormatComesFromTheNameInAnyCase) {
    // DORINFO takes exactly one character before the extension, a digit or a letter: 7 and a are
    // known, while 12 and no character at all are not. Folders before the name are passed over,
    // and anything after the extension makes the name unknown.
    struct {
        const char* Name;
        bool Known;
        DropFormat Format;
    } cases[] = {
        {"/srv/bbs/node1/door32.sys", true, DropFormat::Door32Sys},
        {"DOOR.SYS", true, DropFormat::DoorSys},
        {"dorinfo1.def", true, DropFormat::DorInfo},
        {"DORINFO7.DEF", true, DropFormat::DorInfo},
        {"dorinfoa.def", true, DropFormat::DorInfo},
        {"DORINFO12.DEF", false, DropFormat::DorInfo},
        {"Chain.Txt", true, DropFormat::ChainTxt},
        {"DORINFO.DEF", false, DropFormat::DorInfo},
        {"door.sys.bak", false, DropFormat::DoorSys},
        {"TWDOOR.1", false, DropFormat::DoorSys},
    };
    for (const auto& c : cases) {
        DropFormat format = DropFormat::Door32Sys;
        EXPECT_EQ(FormatOfName(c.Name, format), c.Known) << c.Name;
        // For an unknown name the Format column is only a filler, since the format has no meaning
        // once FormatOfName has returned false.
        if (c.Known) {
            EXPECT_EQ(format, c.Format) << c.Name;
        }
    }
}

// The texts that list the formats come from their rows: the kit's refusal and warden-run's by the names BBSes give
// them, its help by the names it knows them by.
TEST(DropFiles, TheListsOfFormatsComeFromTheirRows) {
    EXPECT_EQ(DropFormatNames(), "DOOR32.SYS, DOOR.SYS, DORINFO1.DEF or CHAIN.TXT");
    EXPECT_EQ(DropFormatNames(true), "DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT");
    BbsDropFile drop;
    std::string error;
    // The file does not exist, but the message speaks of its kind: the name is judged before the
    // file is opened.
    EXPECT_FALSE(ReadBbsDropFile("/nowhere/DROP.TXT", drop, error));
    EXPECT_EQ(error, "/nowhere/DROP.TXT: not a drop file of a known kind (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF or "
                     "CHAIN.TXT)");
    for (const DropFormatRow& row : DropFormats()) {
        DropFormat format = DropFormat::ChainTxt;
        EXPECT_TRUE(FormatOfName(row.Name, format) && format == row.Format) << row.Name;
    }
}

struct BadCase {
    const char* Name;
    DropFormat Format;
    std::vector<std::string> Lines;
    const char* Error; // the start of the message
};

std::vector<std::string> With(std::vector<std::string> lines, size_t line, const std::string& value) {
    // The line is counted from 1 and must exist, since the index is not checked. The lines come in
    // by value, so the fixture stays as it was and calls can be nested to change several lines.
    lines[line - 1] = value;
    return lines;
}

std::vector<std::string> Cut(std::vector<std::string> lines, size_t count) {
    // The count must not exceed the lines there are: resize would then add empty lines, and an
    // empty line is judged differently from a missing one.
    lines.resize(count);
    return lines;
}

TEST(DropFiles, AMalformedFileNamesTheLineAtFault) {
    // The message for this name gives its length, 31, so the two must be changed together.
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
        // An empty field that decides the caller's line or time is refused as any other fault is.
        {"DOOR32.SYS empty comm type", DropFormat::Door32Sys, With(Door32Telnet, 1, ""), "line 1: the comm type"},
        {"DOOR32.SYS empty minutes", DropFormat::Door32Sys, With(Door32Telnet, 9, " "), "line 9: the minutes left"},
        {"DOOR32.SYS serial caller without a speed", DropFormat::Door32Sys, With(With(Door32Telnet, 1, "1"), 3, ""),
         "line 3: the baud rate is empty"},
        {"DOOR.SYS empty port", DropFormat::DoorSys, With(DoorSys52(), 1, ""), "line 1: the COM port"},
        {"DOOR.SYS on COM1 without a speed", DropFormat::DoorSys, With(DoorSys52(), 2, ""),
         "line 2: the baud rate is empty"},
        {"DOOR.SYS empty seconds left", DropFormat::DoorSys, With(DoorSys52(), 18, ""), "line 18: the seconds left"},
        {"DORINFO1.DEF on COM2 without line settings", DropFormat::DorInfo, With(DorInfo, 5, ""),
         "line 5: the baud rate is empty"},
        {"DORINFO1.DEF empty minutes", DropFormat::DorInfo, With(DorInfo, 12, ""), "line 12: the minutes left"},
        {"CHAIN.TXT empty seconds", DropFormat::ChainTxt, With(ChainTxt(), 16, ""), "line 16: the seconds allowed"},
        {"CHAIN.TXT on COM1 without a speed", DropFormat::ChainTxt, With(ChainTxt(), 21, ""),
         "line 21: the baud rate is empty"},
        {"CHAIN.TXT remote with an empty port", DropFormat::ChainTxt, With(ChainTxt(), 22, ""),
         "line 22: the COM port"},
    };
    for (const BadCase& c : cases) {
        BbsCall call;
        std::string error;
        EXPECT_FALSE(ParseDropFile(c.Format, Join(c.Lines), call, error)) << c.Name;
        // rfind with position 0 can only match at the start, so this asks whether the message
        // begins with the expected text. The wording after that is free to change.
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << c.Name << ": " << error;
    }
}

// The name the door shows: the real name, or with --name alias the alias where the format has one and the BBS
// filled it in; the line each is taken from, and an alias too long for the name's field refused by its line.
TEST(DropFiles, TheAliasReplacesTheRealNameWhereTheFormatCarriesOne) {
    std::vector<std::string> doorSys31 = DoorSys52();
    doorSys31.resize(31);
    const struct {
        const char* Name;
        DropFormat Format;
        std::vector<std::string> Lines;
        const char* Alias;
        int AliasLine;
        const char* Shown; // UserName after UseAliasAsName
    } cases[] = {
        {"DOOR32.SYS, line 7", DropFormat::Door32Sys, Door32Telnet, "ada", 7, "ada"},
        {"DOOR32.SYS with an empty handle", DropFormat::Door32Sys, With(Door32Telnet, 7, ""), "", 0, "Ada Lovelace"},
        {"DOOR.SYS of 52 lines, line 36", DropFormat::DoorSys, DoorSys52(), "x36", 36, "x36"},
        {"DOOR.SYS of 31 lines: no alias", DropFormat::DoorSys, doorSys31, "", 0, "Ada Caller"},
        {"DORINFO1.DEF: no alias", DropFormat::DorInfo, DorInfo, "", 0, "Ada Caller"},
        {"CHAIN.TXT, line 2", DropFormat::ChainTxt, ChainTxt(), "ada", 2, "ada"},
    };
    for (const auto& c : cases) {
        BbsCall call;
        std::string error;
        ASSERT_TRUE(ParseDropFile(c.Format, Join(c.Lines), call, error)) << c.Name << ": " << error;
        EXPECT_EQ(call.Alias, c.Alias) << c.Name;
        EXPECT_EQ(call.AliasLine, c.AliasLine) << c.Name;
        ASSERT_TRUE(UseAliasAsName(call, error)) << c.Name << ": " << error;
        EXPECT_EQ(call.UserName, c.Shown) << c.Name;
    }

    BbsCall call;
    std::string error;
    // An alias of 31 characters does not spoil the parse, because a door that shows real names has
    // no use for it. It is refused only when it is to become the name, and the line noted while
    // parsing, 7, lets that later message still point into the file.
    ASSERT_TRUE(ParseDropFile(DropFormat::Door32Sys, Join(With(Door32Telnet, 7, std::string(31, 'h'))), call, error));
    EXPECT_FALSE(UseAliasAsName(call, error));
    EXPECT_EQ(error.rfind("line 7: the user's alias is 31 characters long", 0), 0u) << error;
    EXPECT_EQ(call.UserName, "Ada Lovelace") << "left as it was";
}

// A BBS that cannot hand its telnet socket down writes the handle -1: the call is read, with no socket, for the
// launcher to give its line otherwise; any other negative handle is a fault.
TEST(DropFiles, ATelnetCallWithoutASocketHasTheHandleMinusOne) {
    BbsCall call;
    std::string error;
    ASSERT_TRUE(ParseDropFile(DropFormat::Door32Sys, Join(With(Door32Telnet, 2, "-1")), call, error)) << error;
    EXPECT_EQ(call.Comm, CommType::Telnet);
    EXPECT_EQ(call.Port, NoSocketHandedDown);
    EXPECT_FALSE(ParseDropFile(DropFormat::Door32Sys, Join(With(Door32Telnet, 2, "-2")), call, error));
    EXPECT_FALSE(ParseDropFile(DropFormat::Door32Sys, Join(With(With(Door32Telnet, 1, "1"), 2, "-1")), call, error))
        << "a serial caller's COM port is never -1";
}

// BBSes leave fields empty that they have no value for: each is taken as the default record's value, so the
// file reads as the same file with that field at its default would.
TEST(DropFiles, AnEmptyFieldIsTheDefaultWhereItDecidesNeitherLineNorTime) {
    std::vector<std::string> door32Local = With(With(With(Door32Telnet, 1, "0"), 2, "0"), 3, "0");
    std::vector<std::string> doorSysLocal = With(DoorSys52(), 1, "COM0:");
    std::vector<std::string> dorInfoLocal = With(DorInfo, 4, "COM0");
    const struct {
        const char* Name;
        DropFormat Format;
        std::vector<std::string> Lines;
        BbsCall Expected;
    } cases[] = {
        {"a local DOOR.SYS without a speed",
         DropFormat::DoorSys,
         With(doorSysLocal, 2, ""),
         {CommType::Local, 0, 0, "Ada Caller", "London", 30, 2700, true, 2}},
        {"DOOR.SYS without node, level, minutes or graphics mode",
         DropFormat::DoorSys,
         With(With(With(With(DoorSys52(), 4, ""), 15, ""), 19, ""), 20, ""),
         {CommType::Serial, 1, 38400, "Ada Caller", "London", 0, 2700, true, 0}},
        {"DOOR.SYS without a name or location",
         DropFormat::DoorSys,
         With(With(DoorSys52(), 10, ""), 11, " "),
         {CommType::Serial, 1, 38400, "", "", 30, 2700, true, 2}},
        {"a local DORINFO1.DEF with an empty line 5",
         DropFormat::DorInfo,
         With(dorInfoLocal, 5, ""),
         {CommType::Local, 0, 0, "Ada Caller", "London", 40, 30 * 60, true, 0}},
        {"DORINFO1.DEF without graphics, level or last name",
         DropFormat::DorInfo,
         With(With(With(DorInfo, 8, ""), 10, ""), 11, ""),
         {CommType::Serial, 2, 19200, "Ada", "London", 0, 30 * 60, true, 0}},
        {"DOOR32.SYS local without a handle or speed",
         DropFormat::Door32Sys,
         With(With(door32Local, 2, ""), 3, ""),
         {CommType::Local, 0, 0, "Ada Lovelace", "ada", 20, 45 * 60, true, 3}},
        {"DOOR32.SYS telnet without speed, level, emulation or node",
         DropFormat::Door32Sys,
         With(With(With(With(Door32Telnet, 3, ""), 8, ""), 10, ""), 11, ""),
         {CommType::Telnet, 5, 0, "Ada Lovelace", "ada", 0, 45 * 60, true, 0}},
        {"CHAIN.TXT of a local logon without a speed",
         DropFormat::ChainTxt,
         With(With(ChainTxt(), 21, ""), 22, "0"),
         {CommType::Local, 0, 0, "Ada Caller", "ada", 55, 5400, true, 0}},
        {"CHAIN.TXT by the keyboard without a port, level or ANSI flag",
         DropFormat::ChainTxt,
         With(With(With(With(ChainTxt(), 21, "KB"), 22, ""), 11, ""), 14, ""),
         {CommType::Local, 0, 0, "Ada Caller", "ada", 0, 5400, true, 0}},
    };
    for (const auto& c : cases) {
        BbsCall call;
        std::string error;
        ASSERT_TRUE(ParseDropFile(c.Format, Join(c.Lines), call, error)) << c.Name << ": " << error;
        ExpectCall(call, c.Expected, c.Name);
    }
}

// A text field holds text: a NUL, an escape or any other control byte in a name would reach the node record and
// from there both screens and the sysop's console. Every format refuses it alike, naming the line.
TEST(DropFiles, AControlByteInATextFieldIsRefusedNamingItsLine) {
    // The length is needed: without it the constructor would stop at the NUL and give "Ada", a
    // good name. 12 is 3 letters, the NUL and the 8 letters after it.
    const std::string nul("Ada\0Lovelace", 12);
    const struct {
        DropFormat Format;
        std::vector<std::string> Lines;
        size_t Line;
    } texts[] = {
        {DropFormat::Door32Sys, Door32Telnet, 6}, {DropFormat::Door32Sys, Door32Telnet, 7},
        {DropFormat::DoorSys, DoorSys52(), 10},   {DropFormat::DoorSys, DoorSys52(), 11},
        {DropFormat::DorInfo, DorInfo, 7},        {DropFormat::DorInfo, DorInfo, 8},
        {DropFormat::DorInfo, DorInfo, 9},        {DropFormat::ChainTxt, ChainTxt(), 2},
        {DropFormat::ChainTxt, ChainTxt(), 3},
    };
    // Every text line is tried with every bad value. The lone CR in "Ada\rEve" must not count as a
    // line end: it would push the later lines down by one, and the fault would no longer be a
    // control byte on the line named.
    for (const auto& t : texts)
        for (const std::string& bad : {nul, std::string("Ada\x1B[2J"), std::string("Ada\x7F"), std::string("Ada\rEve"),
                                       std::string("Ada\tEve")}) {
            std::string name = std::string(FormatName(t.Format)) + " line " + std::to_string(t.Line);
            BbsCall call;
            std::string error;
            EXPECT_FALSE(ParseDropFile(t.Format, Join(With(t.Lines, t.Line, bad)), call, error)) << name;
            EXPECT_EQ(error.rfind("line " + std::to_string(t.Line) + ": ", 0), 0u) << name << ": " << error;
            EXPECT_NE(error.find("control byte"), std::string::npos) << name << ": " << error;
        }
}

// The records a call gets are the kit's default records with the call's fields, and nothing else changed.
TEST(DropFiles, TheRecordsOfACallAreTheDefaultRecordsWithTheCallsFields) {
    BbsCall call{CommType::Telnet, 5, 115200, "Ada Lovelace", "ada", 20, 2700, false, 3};
    NodeConfigRecord config, defaultConfig;
    DropFileRecord drop, defaultDrop;
    // The node given here, 7, differs on purpose from the call's own node 3. The folders below end
    // in NODE7, so the argument decides and the number from the drop file does not.
    RecordsOfCall(call, 7, config, drop);
    DefaultNodeConfig(defaultConfig);
    DefaultDropFile(defaultDrop);
    EXPECT_EQ(config.DropFilePath.View(), "C:\\BBS\\NODE7");
    EXPECT_EQ(config.CapturePath.View(), "C:\\BBS\\NODE7");
    // The two folders were checked above and are now set back to the defaults, so that one
    // comparison covers the rest of the record. It compares raw bytes, so a field added to the
    // record later is covered without a change here.
    config.DropFilePath = defaultConfig.DropFilePath;
    config.CapturePath = defaultConfig.CapturePath;
    EXPECT_EQ(std::memcmp(&config, &defaultConfig, sizeof config), 0) << "a configuration field beside the folders";
    EXPECT_EQ(drop.UserName.View(), "Ada Lovelace");
    EXPECT_EQ(drop.UserInfo2.View(), "ada");
    // The unary plus turns the field into a plain number, which is then what gets compared and
    // printed.
    EXPECT_EQ(+drop.SecurityLevel, 20);
    EXPECT_EQ(+drop.SecondsLeft, 2700);
    // The call was made with ANSI off, and the record says so in this text. A telnet call likewise
    // shows as LocalMode 0.
    EXPECT_EQ(drop.Emulation.View(), "ASC");
    EXPECT_EQ(+drop.LocalMode, 0);
    EXPECT_EQ(+drop.BaudRate, 115200);
    EXPECT_EQ(+drop.StatusBarOn, +defaultDrop.StatusBarOn);
    // These two pin the defaults themselves, since the comparisons above would still hold if a
    // default changed on both sides.
    EXPECT_EQ(+defaultConfig.StatusFore, 15);
    EXPECT_EQ(+defaultDrop.StatusBarOn, 1);
}

TEST(DropFiles, ThePasswordNeverAppearsInAnError) {
    // Every line around the password made bad in turn: none of the messages may quote it.
    for (size_t line : {size_t{13}, size_t{15}, size_t{16}, size_t{18}}) {
        BbsCall call;
        std::string error;
        // The password's own text is the bad value, so a message that quoted the line at fault
        // would give it away. The return value is not looked at: the message must not hold the
        // text whether or not that line is refused.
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
        // Parsed first to show that the text is a DOOR.SYS the kit accepts, the mixed line ends
        // included; the call itself is not used.
        ASSERT_TRUE(ParseDropFile(DropFormat::DoorSys, c.Text, call, error)) << c.Name << ": " << error;
        EXPECT_EQ(DoorSysWithTimeLeft(c.Text, c.Seconds), c.Expected) << c.Name;
    }
}

class WriteBackTest : public ::testing::Test {
  protected:
    void SetUp() override { Dir = MakeScratchDir("write-back"); }
    void TearDown() override {
        // One test takes the write permission off the folder, and without it an ordinary user
        // could not remove what is inside. Done here, it also happens when an assertion ended the
        // test early.
        chmod(Dir.c_str(), 0700);
        std::filesystem::remove_all(Dir);
    }
    std::string Dir;
};

TEST_F(WriteBackTest, TheFileIsReplacedWithItsModeAndALinkStaysALink) {
    std::string file = Dir + "/DOOR.SYS", link = Dir + "/door.sys";
    WriteBytes(file, Bytes{'o', 'l', 'd'});
    chmod(file.c_str(), 0640);
    // The target is relative, so it is looked up in the link's own folder. The two names differ
    // only in case, which needs a file system that tells them apart.
    ASSERT_EQ(symlink("DOOR.SYS", link.c_str()), 0);
    std::string error;
    HeldFile held;
    // Held through the link, while the checks below look at both names: the new text must land in
    // the file the link points to, and the link itself must survive. Writing a new file at the
    // link's name would leave the old text in DOOR.SYS.
    ASSERT_TRUE(HoldFile(link, MaxDropFileSize, held, error)) << error;
    EXPECT_EQ(held.Text, "old");
    ASSERT_TRUE(ReplaceHeldFile(held, "new\r\n", error)) << error;
    EXPECT_EQ(ReadText(file), "new\r\n");
    struct stat st {};
    // lstat looks at the link itself; the stat below follows it to the file, whose mode is
    // compared without the bits for the file's type.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing of the write is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator()), 2);
}

TEST_F(WriteBackTest, AFolderThatTakesNoNewFileGetsTheFileRewrittenInPlace) {
    std::string file = Dir + "/DOOR.SYS";
    // Longer than the new text on purpose: a rewrite in place that did not cut the file would
    // leave 94 of the 100 bytes behind the 6 new ones.
    WriteBytes(file, Bytes(100, 'x'));
    // A folder that refuses new entries: without write permission for an ordinary user; root, whom permissions do
    // not stop, meets an immutable folder (whose files stay writable) where the file system has the attribute.
    std::string immutable = "chattr +i '" + Dir + "' 2>/dev/null";
    bool locked = geteuid() == 0 ? std::system(immutable.c_str()) == 0 : chmod(Dir.c_str(), 0500) == 0;
    if (!locked) GTEST_SKIP() << "no way to make a folder refuse new files here";
    std::string error;
    HeldFile held;
    // The outcome is kept and asserted only after the folder has been unlocked. An ASSERT here
    // would leave the test with the folder still immutable, and TearDown, which only resets the
    // mode, could then not remove it.
    bool replaced = HoldFile(file, MaxDropFileSize, held, error) && ReplaceHeldFile(held, "short\n", error);
    if (geteuid() == 0) (void)!std::system(("chattr -i '" + Dir + "'").c_str());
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
    HeldFile held;
    ASSERT_TRUE(HoldFile(file, MaxDropFileSize, held, error)) << error;
    // Renaming a new file over DOOR.SYS would move only that name to the new text and leave
    // node1.sys with the old. Both names show the new text only when the shared file itself is
    // written.
    ASSERT_TRUE(ReplaceHeldFile(held, "new\r\n", error)) << error;
    EXPECT_EQ(ReadText(file), "new\r\n");
    EXPECT_EQ(ReadText(other), "new\r\n");
}

TEST_F(WriteBackTest, AFileThatIsNotThereIsReportedWithTheSystemsReason) {
    std::string error;
    HeldFile held;
    EXPECT_FALSE(HoldFile(Dir + "/DOOR.SYS", MaxDropFileSize, held, error));
    // The text is the C library's for ENOENT in its untranslated form.
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// A file far longer than any drop file is refused before it is all in memory, and said to be no drop file.
TEST_F(WriteBackTest, AFileLongerThanAnyDropFileIsRefused) {
    std::string file = Dir + "/DOOR.SYS";
    // One byte over the limit, the smallest size that is refused. The file needs a known drop
    // file's name, since any other would be refused for its name before its size counted.
    WriteBytes(file, Bytes(MaxDropFileSize + 1, 'x'));
    std::string error;
    BbsDropFile drop;
    EXPECT_FALSE(ReadBbsDropFile(file, drop, error));
    EXPECT_EQ(error, file + ": larger than " + std::to_string(MaxDropFileSize) + " bytes; not a drop file");
}

// While the door runs, its DOOR.SYS may be taken away and something else put at its name: a link to a file of the
// BBS's user, or a file of its own. The write-back carries the caller's name and location, so it goes to the file
// that was read or nowhere; whatever is at the name then is left as it is, and so is what a link points to.
TEST_F(WriteBackTest, ANameThatNoLongerNamesTheFileThatWasReadIsLeftAlone) {
    struct {
        const char* Name;
        bool SecondName; // the drop file also has a hard link, so it would be rewritten in place
        // Runs between HoldFile and ReplaceHeldFile, the span in which a door would be playing.
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*Swap)(const std::string& file, const std::string& victim);
    } cases[] = {
        {"a link to another file put in its place", false,
         [](const std::string& file, const std::string& victim) {
             // The old name has to go first, because symlink() fails when something is already
             // there.
             unlink(file.c_str());
             if (symlink(victim.c_str(), file.c_str()) != 0) ADD_FAILURE() << "no link made";
         }},
        {"a link put in place of a file with a second name", true,
         [](const std::string& file, const std::string& victim) {
             unlink(file.c_str());
             if (symlink(victim.c_str(), file.c_str()) != 0) ADD_FAILURE() << "no link made";
         }},
        {"another file renamed over it", false,
         [](const std::string& file, const std::string& victim) {
             // This leaves an ordinary file at the same name, so the name and the kind of file are
             // no sign of the change; it is a different file all the same.
             WriteBytes(file + ".new", Bytes{'o', 't', 'h', 'e', 'r'});
             if (rename((file + ".new").c_str(), file.c_str()) != 0) ADD_FAILURE() << "not renamed";
             (void)victim;
         }},
        {"the file removed", false, [](const std::string& file, const std::string&) { unlink(file.c_str()); }},
    };
    for (const auto& c : cases) {
        std::string file = Dir + "/DOOR.SYS", victim = Dir + "/victim", second = Dir + "/second";
        WriteBytes(file, Bytes{'o', 'l', 'd'});
        WriteBytes(victim, Bytes{'k', 'e', 'e', 'p'});
        if (c.SecondName) {
            // The second name keeps the file that was read reachable after the swap has unlinked
            // the first, so its text can be checked at the end.
            ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
        }
        std::string error;
        HeldFile held;
        ASSERT_TRUE(HoldFile(file, MaxDropFileSize, held, error)) << c.Name << ": " << error;
        c.Swap(file, victim);
        struct stat swapped {};
        // What stands at the name after the swap is recorded before the write-back, to be compared
        // with what stands there afterwards. lstat is used so that a link is seen as itself and
        // not as the file it points to.
        bool swappedThere = lstat(file.c_str(), &swapped) == 0;
        std::string atName = swappedThere && !S_ISLNK(swapped.st_mode) ? ReadText(file) : "";

        EXPECT_FALSE(ReplaceHeldFile(held, "Ada Caller\r\nLondon\r\n", error)) << c.Name;
        EXPECT_NE(error.find("no longer names the file that was read"), std::string::npos) << c.Name << ": " << error;
        EXPECT_EQ(ReadText(victim), "keep") << c.Name;
        if (c.SecondName) {
            // The held file still exists under this name, yet it must not be written either: the
            // refusal comes before the rewrite in place has changed anything.
            EXPECT_EQ(ReadText(second), "old") << c.Name;
        }
        struct stat after {};
        EXPECT_EQ(lstat(file.c_str(), &after) == 0, swappedThere) << c.Name;
        if (swappedThere) {
            // The same inode number means that the entry was not replaced, for a link as for a
            // file. The text of an ordinary file is compared as well, since a write in place would
            // keep the number.
            EXPECT_EQ(after.st_ino, swapped.st_ino) << c.Name << ": the name was replaced";
            if (!S_ISLNK(swapped.st_mode)) {
                EXPECT_EQ(ReadText(file), atName) << c.Name;
            }
        }
        // The cases share these names, so each must start without them; link() would fail on a
        // second name left over. Names that a case never made just fail to unlink, which is
        // ignored.
        for (const std::string& f : {file, victim, second})
            unlink(f.c_str());
    }
}

// A door's own start from a BBS's drop file, as the kit's routine serves it: the file read, the node's records
// made, the door's time written into its record, and the write-back. Only a DOOR.SYS takes the time back.
TEST_F(WriteBackTest, ADoorStartsFromADropFileAndADoorSysGetsItsTimeBack) {
    const struct {
        const char* File;
        std::string Text;
        bool WrittenBack;
    } cases[] = {
        {"DOOR.SYS", Join(DoorSys52()), true},
        {"door32.sys", Join(Door32Telnet), false},
        {"DORINFO1.DEF", Join(DorInfo), false},
        {"CHAIN.TXT", Join(ChainTxt()), false},
    };
    for (const auto& c : cases) {
        std::string path = Dir + "/" + c.File, folder = Dir + "/c";
        std::filesystem::create_directories(folder);
        WriteBytes(path, Bytes(c.Text.begin(), c.Text.end()));
        BbsDropFile drop;
        std::string error;
        ASSERT_TRUE(ReadBbsDropFile(path, drop, error)) << c.File << ": " << error;
        // Makes the node's tree under the folder: BBS/CONFIG.4 and, in BBS/NODE4, TWDOOR.4, which
        // is the record a running door would update.
        ASSERT_TRUE(MakeNodeFolder(folder, 4, drop.Call, error)) << c.File << ": " << error;
        std::string record = folder + "/BBS/NODE4/TWDOOR.4";
        Bytes bytes = ReadBytes(record);
        // The size must match exactly before the bytes are copied into the record, as memcpy would
        // read past the end of a shorter file.
        ASSERT_EQ(bytes.size(), sizeof(DropFileRecord)) << c.File;
        ASSERT_EQ(ReadBytes(folder + "/BBS/CONFIG.4").size(), sizeof(NodeConfigRecord)) << c.File;
        DropFileRecord door;
        std::memcpy(&door, bytes.data(), sizeof door);
        EXPECT_EQ(door.UserName.View(), drop.Call.UserName) << c.File;
        // Stands in for the door's run: only the time in the record changes, and the write-back
        // has to fetch it from the file in the node's folder, not from the call.
        door.SecondsLeft = 1234;
        std::memcpy(bytes.data(), &door, sizeof door);
        WriteBytes(record, bytes);
        // Succeeds for every format, including the three that take no time back; for those,
        // success means that the file was left alone.
        ASSERT_TRUE(WriteBackBbsDropFile(drop, folder, 4, error)) << c.File << ": " << error;
        EXPECT_EQ(ReadText(path), c.WrittenBack ? DoorSysWithTimeLeft(c.Text, 1234) : c.Text) << c.File;
        // Removed so that the next format's records are made from nothing and cannot be the ones
        // left by this case.
        std::filesystem::remove_all(folder);
    }
}

} // namespace
