// The colour-code writer: what the caller is sent for each code, the local colours, the tokens and the cursor.
#include "screen/ColourWriter.h"

#include "platform/core/Clock.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/Video.h"
#include "tests/screen/ScreenBench.h"
#include "tests/support/HeardEvents.h"

namespace {

// ScreenTest sets local mode, "ANS" emulation and attribute 07h, so nothing goes onto a line here
// and the capture file alone records what was sent. Tests that depend on other state set it before
// the first write.
class ColourWriterTest : public ScreenTest {};

// One write of colour codes. StartAttribute is the local colour before it, chosen in some rows so
// that a half of the attribute that changes, or stays, can be seen.
struct CodeCase {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* Name;
    const char* Text;
    uint8_t StartAttribute;
    std::string_view WantSent;
    // Background in the high four bits, foreground in the low four: 0x19 is background 1 with
    // foreground 9.
    uint8_t WantAttribute;
};

// The background sequence comes first, then the foreground's. "@X13@X19" sends background 1 once,
// as the second code finds it unchanged. Foregrounds A to F bring it back: after "@X0F", the
// "@X02" sends "\x1B[0m" again although the background is still 0. A digit that selects nothing
// leaves its half of the attribute alone, so "@x0f" on 0x17 gives 0x07: background 0 is taken, the
// small f is not.
const CodeCase CodeCases[] = {
    {"SameBackgroundIsNotSentAgain", "@X13@X19", 0x07, "\x1B[0;34;44m\x1B[36m\x1B[1;34m", 0x19},
    {"WhiteForegroundForgetsTheBackground", "@X0F@X02", 0x07, "\x1B[0m\x1B[0;1m\x1B[0m\x1B[32m", 0x02},
    {"BrightForegroundsForgetTheBackground", "@X0E@X0E", 0x07, "\x1B[0m\x1B[1;33m\x1B[0m\x1B[1;33m", 0x0E},
    {"DarkGreyAndLightBlueKeepTheBackground", "@X08@X09", 0x07, "\x1B[0m\x1B[1;30m\x1B[1;34m", 0x09},
    {"WhiteOnBlueIsWhiteOnTheCallersDefault", "@X1F", 0x07, "\x1B[0;34;44m\x1B[0;1m", 0x1F},
    {"SmallXAndSmallForeground", "@x0f", 0x17, "\x1B[0m", 0x07},
    {"CutShortAfterTheBackground", "@X1", 0x07, "\x1B[0;34;44m", 0x17},
    {"CutShortAfterTheX", "@X", 0x07, "", 0x07},
    {"InvalidDigitsSelectNothing", "@X8Z", 0x07, "", 0x07},
    {"Background0", "@X07", 0x47, "\x1B[0m\x1B[37m", 0x07},
    {"Background1", "@X17", 0x07, "\x1B[0;34;44m\x1B[37m", 0x17},
    {"Background2", "@X27", 0x07, "\x1B[0;34;42m\x1B[37m", 0x27},
    {"Background3", "@X37", 0x07, "\x1B[0;34;46m\x1B[37m", 0x37},
    {"Background4", "@X47", 0x07, "\x1B[0;34;41m\x1B[37m", 0x47},
    {"Background5", "@X57", 0x07, "\x1B[0;34;45m\x1B[37m", 0x57},
    {"Background6", "@X67", 0x07, "\x1B[0;34;43m\x1B[37m", 0x67},
    {"Background7", "@X77", 0x07, "\x1B[0;34;47m\x1B[37m", 0x77},
    {"Foreground0", "@X00", 0x07, "\x1B[0m\x1B[30m", 0x00},
    {"Foreground1", "@X01", 0x07, "\x1B[0m\x1B[34m", 0x01},
    {"Foreground2", "@X02", 0x07, "\x1B[0m\x1B[32m", 0x02},
    {"Foreground3", "@X03", 0x07, "\x1B[0m\x1B[36m", 0x03},
    {"Foreground4", "@X04", 0x07, "\x1B[0m\x1B[31m", 0x04},
    {"Foreground5", "@X05", 0x07, "\x1B[0m\x1B[35m", 0x05},
    {"Foreground6", "@X06", 0x07, "\x1B[0m\x1B[33m", 0x06},
    {"Foreground7", "@X07", 0x07, "\x1B[0m\x1B[37m", 0x07},
    {"Foreground8", "@X08", 0x07, "\x1B[0m\x1B[1;30m", 0x08},
    {"Foreground9", "@X09", 0x07, "\x1B[0m\x1B[1;34m", 0x09},
    {"ForegroundA", "@X0A", 0x07, "\x1B[0m\x1B[1;32m", 0x0A},
    {"ForegroundB", "@X0B", 0x07, "\x1B[0m\x1B[1;36m", 0x0B},
    {"ForegroundC", "@X0C", 0x07, "\x1B[0m\x1B[1;31m", 0x0C},
    {"ForegroundD", "@X0D", 0x07, "\x1B[0m\x1B[1;35m", 0x0D},
    {"ForegroundE", "@X0E", 0x07, "\x1B[0m\x1B[1;33m", 0x0E},
    {"ForegroundF", "@X0F", 0x07, "\x1B[0m\x1B[0;1m", 0x0F},
};

// The parameter comes through WithParamInterface because the fixture already derives from the test
// base class; TestWithParam would bring in a second one.
class ColourCodeTest : public ColourWriterTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ColourCodeTest, SendsTheSequencesAndSetsTheLocalColours) {
    const CodeCase& c = GetParam();
    Console.TextAttribute = c.StartAttribute;
    StartCapture();
    WriteColour(c.Text);
    // Captured closes the capture file and turns recording off, so it comes after the last write
    // that is to be checked.
    EXPECT_EQ(Captured(), c.WantSent);
    EXPECT_EQ(Console.TextAttribute, c.WantAttribute) << std::hex << int(Console.TextAttribute);
    EXPECT_EQ(Screen.VisibleCount, 0);
    EXPECT_EQ(Screen.MirrorColumn, 1) << "a colour code shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Codes, ColourCodeTest, ::testing::ValuesIn(CodeCases),
                         [](const auto& test) { return std::string(test.param.Name); });

// The same codes as the first table row, split over two calls, must give the same bytes: the
// background last sent is remembered between calls, not only within one text.
TEST_F(ColourWriterTest, TheLastBackgroundLinksSeparateCalls) {
    StartCapture();
    WriteColour("@X13");
    WriteColour("@X19");
    EXPECT_EQ(Captured(), "\x1B[0;34;44m\x1B[36m\x1B[1;34m");
}

// The start attribute 0x1E differs from both the default 07h and the 0Fh of the code, so a code
// that was obeyed instead of dropped would show in the cell.
TEST_F(ColourWriterTest, PlainAsciiDropsTheCodesAndKeepsTheColours) {
    Door.EmulationMode = "ASC";
    Console.TextAttribute = 0x1E;
    StartCapture();
    WriteColour("@X0Fword");
    EXPECT_EQ(Captured(), "word");
    EXPECT_EQ(RowText(1, 1, 4), "word");
    EXPECT_EQ(CellAttr(1, 1), 0x1E);
    EXPECT_EQ(Screen.VisibleCount, 4);
}

TEST_F(ColourWriterTest, VisibleCharactersGoToTheMirrorInTheNewColours) {
    Screen.MirrorColumn = 20;
    Screen.MirrorRow = 5;
    StartCapture();
    WriteColour("@X1EHi@X02!");
    EXPECT_EQ(RowText(5, 20, 22), "Hi!");
    EXPECT_EQ(CellAttr(5, 20), 0x1E);
    EXPECT_EQ(CellAttr(5, 22), 0x02);
    EXPECT_EQ(Captured(), "\x1B[0;34;44m\x1B[1;33mHi\x1B[0m\x1B[32m!");
    EXPECT_EQ(Screen.VisibleCount, 3);
    // The hardware cursor is placed once, where the text ended, and shown.
    EXPECT_EQ(Video.CursorColumn, 22);
    // The Video positions count from 0 and the mirror from 1: three characters from column 20
    // leave the mirror at column 23, row 5, which is column 22, row 4 here.
    EXPECT_EQ(Video.CursorRow, 4);
    // HideCursor would leave 0x20 here; 0x06 is the start line that ShowCursor sets.
    EXPECT_EQ(Video.CursorStart, 0x06);
}

TEST_F(ColourWriterTest, LineVariantEndsTheRow) {
    Screen.MirrorColumn = 20;
    Screen.MirrorRow = 5;
    WriteColourLine("ab");
    EXPECT_EQ(Screen.MirrorColumn, 1);
    EXPECT_EQ(Screen.MirrorRow, 6);
    EXPECT_EQ(Screen.VisibleCount, 4) << "CR and LF count as written characters";
}

// A caller's text through WriteText: shown and sent as it stands, in the colours already set.
struct PlainCase {
    const char* Name;
    std::string_view Text;
    std::string_view WantSent; // and shown on row 1 from column 1
};

const PlainCase PlainCases[] = {
    {"AColourCodeInANameIsText", "Bob@X4FRED", "Bob@X4FRED"},
    {"AClearTokenIsText", "@CLS@", "@CLS@"},
    {"SmallLettersAfterAnAtStaySmall", "joe@home", "joe@home"},
    {"APauseByteIsNoPrompt",
     "a\x01"
     "b",
     "a?b"},
    {"EscapeAndLineBytesMoveNothing", "\x1B[2J\r\n\b\x7F", "?[2J????"},
};

class PlainTextTest : public ColourWriterTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainTextTest, ShowsAndSendsTheTextAsItStands) {
    const PlainCase& c = GetParam();
    // Set before the capture starts, so its sequences are not in the recorded bytes; being a
    // colour code, it adds nothing to VisibleCount either.
    WriteColour("@X1E");
    StartCapture();
    WriteText(c.Text);
    EXPECT_EQ(Captured(), c.WantSent);
    EXPECT_EQ(RowText(1, 1, static_cast<int>(c.WantSent.size())), c.WantSent);
    EXPECT_EQ(CellAttr(1, 1), 0x1E) << "the colours set before stay";
    EXPECT_EQ(Console.TextAttribute, 0x1E);
    EXPECT_EQ(Screen.VisibleCount, c.WantSent.size());
    // The text starts at column 1, so n characters end with the cursor in column n + 1, which is n
    // when counted from 0.
    EXPECT_EQ(Video.CursorColumn, c.WantSent.size()) << "the cursor stands after the text";
}

INSTANTIATE_TEST_SUITE_P(Texts, PlainTextTest, ::testing::ValuesIn(PlainCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(ColourWriterTest, PlainLineVariantEndsTheRow) {
    Screen.MirrorColumn = 20;
    Screen.MirrorRow = 5;
    StartCapture();
    WriteTextLine("@X0F");
    EXPECT_EQ(Captured(), "@X0F\r\n");
    EXPECT_EQ(Screen.MirrorColumn, 1);
    EXPECT_EQ(Screen.MirrorRow, 6);
}

// WantSent and WantShown differ only for a clear, which sends a sequence and shows nothing.
struct TokenCase {
    const char* Name;
    const char* Text;
    std::string_view WantSent;
    const char* WantShown; // row 1 from column 1
    uint8_t WantVisible;
};

// A token's letters are made capitals up to its closing @ or a space, and a suffix like ":a5" is
// cut, while ":c" without a number stays. The closing @ belongs to the token: in "@name@X01" it
// cannot also open a colour code, so "X01" is printed and all 9 characters count.
const TokenCase TokenCases[] = {
    {"ClearInSmallLetters", "@cls@", "\x1B[2J", "", 0},
    {"ClearWithAFormatSuffix", "@cls:b20@", "\x1B[2J", "", 0},
    {"ClearFollowedByASpaceIsText", "@CLS x", "@CLS x", "@CLS x", 6},
    {"FormatSuffixIsCutFromOtherTokens", "@date:a5@", "@DATE@", "@DATE@", 6},
    {"ColonWithoutAFormatStaysWhole", "@a:c@", "@A:C@", "@A:C@", 5},
    {"AtAsTheLastByte", "a@", "a@", "a@", 2},
    {"TwoAtsInARow", "@@", "@@", "@@", 2},
    {"SmallLetterAfterAnAtAtTheEnd", "x@a", "x@A", "x@A", 3},
    {"CapitalsOnlyUpToTheSpace", "@hello world", "@HELLO world", "@HELLO world", 12},
    {"TokenEndsAtAColourCodesAt", "@name@X01", "@NAME@X01", "@NAME@X01", 9},
};

class TokenTest : public ColourWriterTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTest, PrintsOrActs) {
    const TokenCase& c = GetParam();
    // The dots tell the outcomes apart: a clear must remove all 80, and printed text must leave
    // the one right after it standing.
    FillRow(1, '.');
    StartCapture();
    WriteColour(c.Text);
    EXPECT_EQ(Captured(), c.WantSent);
    std::string shown = c.WantShown;
    if (std::string_view(c.WantSent) == "\x1B[2J") {
        EXPECT_EQ(RowText(1), std::string(80, ' ')) << "the local window is cleared";
        EXPECT_EQ(Screen.MirrorColumn, 1);
        EXPECT_EQ(Screen.MirrorRow, 1);
    } else {
        EXPECT_EQ(RowText(1, 1, static_cast<int>(shown.size()) + 1), shown + ".");
    }
    EXPECT_EQ(Screen.VisibleCount, c.WantVisible);
}

INSTANTIATE_TEST_SUITE_P(Tokens, TokenTest, ::testing::ValuesIn(TokenCases),
                         [](const auto& test) { return std::string(test.param.Name); });

// With the bar on, the window starts at row 3, so its top left corner is absolute row 3. MirrorRow
// starts at 9 to show that the clear moves it.
TEST_F(ColourWriterTest, ClearWithTheStatusBarPutsTheMirrorOnRow3) {
    DropFile.StatusBarOn = 1;
    SetWindow(1, 3, 80, 25);
    Screen.MirrorRow = 9;
    WriteColour("@CLS@");
    EXPECT_EQ(Screen.MirrorColumn, 1);
    EXPECT_EQ(Screen.MirrorRow, 3);
    EXPECT_EQ(Video.CursorRow, 2) << "the hardware cursor follows the mirror";
}

class PausePromptTest : public ColourWriterTest {
  protected:
    void SetUp() override {
        ColourWriterTest::SetUp();
        // A caller with time left, so that the input poll's time checks let the prompt wait.
        DropFile.SecondsLeft = 3600;
        Door.SessionStamp = Door.IdleStamp = Door.RefreshStamp = ReadTickCount();
    }
};

// The same codes in hexadecimal are 1C, 39 and 2D.
constexpr uint8_t EnterScan = 28, SpaceScan = 57, XScan = 45;

TEST_F(PausePromptTest, WaitsForEnterErasesThePromptAndGoesOnInTheSameRow) {
    // The key must be in the buffer before the write, because WriteColour does not return until
    // the prompt is answered.
    PushKey('\r', EnterScan);
    ListenForNodeEvents();
    StartCapture();
    // The literal is split because "\x01cd" would be read as one long hexadecimal escape.
    WriteColour("ab\x01"
                "cd");
    // The prompt stood in columns 3 to 29. "cd" overwrites its first two cells and the other 25,
    // with column 30, must be blank: 26 spaces.
    EXPECT_EQ(RowText(1, 1, 30), "abcd" + std::string(26, ' '));
    EXPECT_EQ(Screen.MirrorColumn, 5);
    EXPECT_EQ(Keyboard.Count, 0);
    std::string rubOut;
    // One BS, space, BS for each of the prompt's 27 characters: "(Pause)" 7, "..." 3, "Space to
    // Resume" 15, the colon and the last space. The colour sequences take no cell and are not
    // counted.
    for (int i = 0; i < 27; ++i)
        rubOut += "\b \b";
    EXPECT_EQ(Captured(),
              "ab\x1B[0m\x1B[32m(\x1B[33mPause\x1B[32m)\x1B[34m...\x1B[32mSpace to Resume\x1B[33m:\x1B[37m " + rubOut +
                  "cd");
    // The caller waits for the sysop at the prompt; the caller's own key is no answer of the sysop's.
    EXPECT_EQ(HeardEvents(), std::vector<NodeEventKind>{NodeEventKind::CallerWaiting});
}

// The prompt reads x and y without ending, ends on the space and reads no further, which leaves z
// in the buffer. Here it starts at column 1, so "!" lands on its first cell and columns 2 to 28
// are blank.
TEST_F(PausePromptTest, OtherKeysAreReadAndDroppedUntilASpace) {
    PushKey('x', XScan);
    PushKey('y', 21);
    PushKey(' ', SpaceScan);
    PushKey('z', 44);
    Door.EmulationMode = "ASC";
    StartCapture();
    WriteColour("\x01!");
    EXPECT_EQ(Keyboard.Count, 1) << "the key after the space is the next reader's";
    EXPECT_EQ(RowText(1, 1, 28), "!" + std::string(27, ' '));
    std::string rubOut;
    for (int i = 0; i < 27; ++i)
        rubOut += "\b \b";
    EXPECT_EQ(Captured(), "(Pause)...Space to Resume: " + rubOut + "!") << "27 characters in plain ASCII too";
}

// The backquote and "{" are the neighbours of a and z, so they catch a range that is one too wide;
// the bytes from 80h up must pass through unchanged.
TEST_F(ColourWriterTest, UpperCaseChangesOnlyTheSmallLetters) {
    EXPECT_EQ(UpperCase("abz AZ 09 @{`\x80\xE1"), "ABZ AZ 09 @{`\x80\xE1");
}

} // namespace
