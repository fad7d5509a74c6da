// The built door on a real line: COM1 waits on a loopback port with telnet, Debian's telnet client in a pty is
// the caller, and a second pty is the sysop's terminal. Both screens are rendered with libvterm and compared in
// the logo's rows; the caller's bytes are compared with the holding screen's golden stream.
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/RenderedTerminal.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int Timeout = 20000;
constexpr int LogoFirstRow = 2; // on the caller's screen; the sysop's is two rows lower, below the status bar
constexpr int LogoLastRow = 16;
constexpr int StatusRows = 2;
constexpr int MessageRow = 11;
constexpr int AnimationFirst = 49; // the cells between the cyan parentheses
constexpr int AnimationLast = 58;

// The fixture is kept readable: ESC as \x1B, CR as \r, LF as \n followed by a line break, a backslash doubled.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            if (text[i] != '\n') out += text[i];
            continue;
        }
        if (text.compare(i, 4, "\\x1B") == 0) {
            out += '\x1B';
            i += 3;
        } else if (text.compare(i, 2, "\\r") == 0) {
            out += '\r';
            ++i;
        } else if (text.compare(i, 2, "\\n") == 0) {
            out += '\n';
            ++i;
        } else if (text.compare(i, 2, "\\\\") == 0) {
            out += '\\';
            ++i;
        }
    }
    return out;
}

// The golden run holds the clear and logo, one animation cycle and the exit's cursor move. A longer run repeats
// the cycle, so the stream splits into those three parts.
struct GoldenStream {
    std::string Logo, Cycle, Exit;
    GoldenStream() {
        std::string all = Unescape(ReadText(WARDEN_SOURCE_DIR "/tests/waiting/fixtures/caller-stream.txt"));
        const std::string start = "\x1B[10;50H", end = "\x1B[20;1H";
        size_t cycle = all.find(start) + start.size();
        Logo = all.substr(0, cycle);
        Exit = end;
        Cycle = all.substr(cycle, all.size() - cycle - end.size());
    }
};

// The colour a cell shows: bold lifts the eight dark colours to their bright forms, the default is light grey on
// black, as a PC shows text.
int Shown(int colour, bool bold, int fallback) {
    if (colour < 0) colour = fallback;
    return bold && colour < 8 ? colour + 8 : colour;
}

// A program in its own pty with its terminal rendered; the rendering starts at the first mark given to WaitFor.
struct Terminal : RenderedTerminal {
    Terminal() : RenderedTerminal(Process) {}
    PtyProcess Process;

    bool WaitFor(const std::string& start, const std::function<bool(RenderedTerminal&)>& shown, int timeoutMs) {
        if (From == std::string::npos) Start = start;
        return RenderedTerminal::WaitFor(shown, timeoutMs);
    }
};

class SerialLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = MakeScratchDir("serial-line");
        ASSERT_TRUE(MakeSampleBbs(Root, "LocalMode=0 BaudRate=38400"));
        Port = FreeLoopbackPort();
    }
    void TearDown() override { std::filesystem::remove_all(Root); }

    // The door, started as a BBS starts it once the caller's line is answered.
    void StartDoor(Terminal& sysop) {
        std::string com1 = "listen:127.0.0.1:" + std::to_string(Port) + ",telnet";
        ASSERT_TRUE(sysop.Process.Start(
            {WARDEN_BUILD_DIR "/warden", "1"},
            {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", Root}, {"DOOR_COM1", com1}, {"TERM", "xterm"}}, 80, 25, Root));
        ASSERT_TRUE(sysop.Process.ReadUntilContains("waiting for a caller", Timeout)) << sysop.Process.Output;
    }
    void Dial(Terminal& caller) {
        ASSERT_TRUE(caller.Process.Start({"telnet", "127.0.0.1", std::to_string(Port)}, {{"TERM", "ansi"}}, 80, 25));
    }
    static bool ShowsLetters(RenderedTerminal& t, int row) { return t.Columns(row, 51, 57) == "HACKER!"; }
    static bool ShowsLogo(RenderedTerminal& t, int row) {
        return t.Columns(row, 19, 46) == "W8ing for SysOp to hit a key";
    }

    std::string Root;
    int Port = 0;
    Terminal Sysop;
};

TEST_F(SerialLineTest, TheCallerSeesTheSysopsLogoCellForCell) {
    StartDoor(Sysop);
    Terminal caller;
    Dial(caller);
    ASSERT_TRUE(caller.WaitFor(
        "\x1B[2J", [](RenderedTerminal& t) { return ShowsLetters(t, MessageRow); }, Timeout))
        << caller.Process.Output;
    // The sysop's terminal is redrawn at the door's idle points, so it may show a logo half drawn for a moment:
    // compare once its last logo row is there too.
    std::string lastRow = caller.Rendered->RowText(LogoLastRow);
    ASSERT_TRUE(Sysop.WaitFor(
        "\x1B",
        [&lastRow](RenderedTerminal& t) {
            return ShowsLogo(t, MessageRow + StatusRows) && t.Rendered->RowText(LogoLastRow + StatusRows) == lastRow;
        },
        Timeout));
    std::vector<std::string> colourDiffers;
    for (int row = LogoFirstRow; row <= LogoLastRow; ++row) {
        for (int column = 1; column <= 80; ++column) {
            if (row == MessageRow && column >= AnimationFirst && column <= AnimationLast) continue;
            VtermCell theirs = caller.Rendered->Cell(row, column);
            VtermCell ours = Sysop.Rendered->Cell(row + StatusRows, column);
            ASSERT_EQ(theirs.Character, ours.Character) << "row " << row << " column " << column;
            bool blank = theirs.Character == U' ';
            if ((!blank && Shown(theirs.Foreground, theirs.Bold, 7) != Shown(ours.Foreground, ours.Bold, 7)) ||
                Shown(theirs.Background, false, 0) != Shown(ours.Background, false, 0))
                colourDiffers.push_back(std::to_string(row) + ":" + std::to_string(column));
        }
    }
    // One cell differs, by the colour codes' own rule: "@X06" right after "@X08" on the same background sends
    // only ESC "[33m", so the caller's terminal keeps the bold of dark grey and shows the brown "." bright.
    EXPECT_EQ(colourDiffers, std::vector<std::string>{"9:17"});
    // The animation runs on both: the letters come back on the sysop's row with every forward pass.
    EXPECT_TRUE(Sysop.WaitFor(
        "\x1B", [](RenderedTerminal& t) { return ShowsLetters(t, MessageRow + StatusRows); }, Timeout));
    Sysop.Process.Send("x");
    EXPECT_EQ(Sysop.Process.Wait(Timeout), 0);
}

TEST_F(SerialLineTest, TheCallerReceivesTheGoldenStreamCycleAfterCycle) {
    StartDoor(Sysop);
    Terminal caller;
    Dial(caller);
    ASSERT_TRUE(caller.WaitFor(
        "\x1B[2J", [](RenderedTerminal& t) { return ShowsLetters(t, MessageRow); }, Timeout));
    Sysop.Process.Send("x");
    EXPECT_EQ(Sysop.Process.Wait(Timeout), 0);
    caller.Process.ReadUntilContains("closed", Timeout);
    const GoldenStream golden;
    std::string stream = caller.Process.Output.substr(caller.Process.Output.find("\x1B[2J"));
    ASSERT_GE(stream.size(), golden.Logo.size());
    EXPECT_EQ(stream.substr(0, golden.Logo.size()), golden.Logo);
    size_t at = golden.Logo.size();
    int cycles = 0;
    while (stream.compare(at, golden.Cycle.size(), golden.Cycle) == 0) {
        at += golden.Cycle.size();
        ++cycles;
    }
    EXPECT_GE(cycles, 1);
    EXPECT_EQ(stream.compare(at, golden.Exit.size(), golden.Exit), 0) << "after " << cycles << " cycles";
    at += golden.Exit.size();
    // After the exit's cursor move only the telnet client's own words follow, once the connection is gone.
    std::string rest = stream.substr(at);
    EXPECT_EQ(rest.find('\x1B'), std::string::npos) << rest;
}

TEST_F(SerialLineTest, ACallerWhoHangsUpChangesNothingAndTheNextRunAnswersAgain) {
    StartDoor(Sysop);
    {
        Terminal caller;
        Dial(caller);
        ASSERT_TRUE(caller.WaitFor(
            "\x1B[2J", [](RenderedTerminal& t) { return ShowsLogo(t, MessageRow); }, Timeout));
        caller.Process.Kill(SIGKILL); // the connection drops with the client
        caller.Process.Wait(Timeout);
    }
    // The holding screen does not look at the carrier: it goes on animating until the sysop's key.
    Sysop.WaitFor(
        "\x1B", [](RenderedTerminal& t) { return ShowsLogo(t, MessageRow + StatusRows); }, Timeout);
    size_t before = Sysop.Process.Output.size();
    EXPECT_TRUE(Sysop.Process.ReadUntil([&](const std::string& out) { return out.size() > before + 200; }, Timeout))
        << "the animation stopped after the hang-up";
    Sysop.Process.Send("x");
    EXPECT_EQ(Sysop.Process.Wait(Timeout), 0);

    // The BBS answers the next call on the same port and starts the door again.
    Terminal again;
    StartDoor(again);
    Terminal caller;
    Dial(caller);
    EXPECT_TRUE(caller.WaitFor(
        "\x1B[2J", [](RenderedTerminal& t) { return ShowsLogo(t, MessageRow); }, Timeout));
    again.Process.Send("x");
    EXPECT_EQ(again.Process.Wait(Timeout), 0);
}

TEST_F(SerialLineTest, APortWithNoUartIsReportedWithItsStatusAndCodeZero) {
    // No line on COM1: its addresses read as the empty bus.
    ASSERT_TRUE(Sysop.Process.Start({WARDEN_BUILD_DIR "/warden", "1"},
                                    {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", Root}, {"TERM", "xterm"}}, 80, 25, Root));
    // The sysop's terminal shows the CP437 bullet as UTF-8.
    EXPECT_TRUE(Sysop.Process.ReadUntilContains("\xE2\x96\xA0 Failed to open port: 8906", Timeout))
        << Sysop.Process.Output;
    EXPECT_EQ(Sysop.Process.Wait(Timeout), 0);
}

} // namespace
