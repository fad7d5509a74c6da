// Sysop chat from the sysop's keyboard: the shared line with its tabs, erasing and word wrap, the EXIT word, the
// keys that end it, and the door's work that goes on while it runs. What the caller is sent is read from the
// capture file, which records every text given to SendRemote.
#include "tests/door/GetKeyBench.h"
#include "tests/support/HeardEvents.h"

#include "platform/core/Clock.h"

#include <algorithm>

namespace {

constexpr char Opening[] = "\r\n\nThis is Sysop, How can I help you?\r\n";
// @X02: the background goes out only the first time, while black is not yet the last background sent.
constexpr char SysopColourFirst[] = "\x1B[0m\x1B[32m";
constexpr char SysopColourAgain[] = "\x1B[32m";
constexpr char EndedByExit[] = "\r\n\n\x1B[37mEnding Chat.\r\n";
constexpr char EndedByKey[] = "\r\n\nEnding Chat.\r\n";
constexpr char Erase[] = "\b \b";

class SysopChatLocal : public DoorRunTest {
  protected:
    // F1, then the script typed in the chat, then F1 again if the script leaves the chat running. Returns what
    // went to the caller during the chat after the opening text and the sysop's colour.
    std::string Chat(std::string_view script, bool endWithF1 = true) {
        size_t before = Captured().size();
        TypeExtended(ScanCode::F1);
        TypeText(script);
        if (endWithF1) TypeExtended(ScanCode::F1);
        EXPECT_EQ(PollUntilTyped(), 0);
        EXPECT_FALSE(Door.ChatActive);
        EXPECT_TRUE(Door.SysopInterrupted) << "a waiting pause prompt ends with the chat";
        std::string sent = Captured().substr(before);
        EXPECT_EQ(sent.substr(0, sizeof Opening - 1), Opening);
        sent.erase(0, std::min(sent.size(), sizeof Opening - 1));
        for (std::string_view colour : {SysopColourFirst, SysopColourAgain})
            if (Door.EmulationMode == "ANS" && sent.starts_with(colour)) {
                sent.erase(0, colour.size());
                break;
            }
        return sent;
    }
};

std::string Repeat(std::string_view piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Letters that make up a typed line, with no space among them.
std::string Letters(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

TEST_F(SysopChatLocal, StartingMarksTheDropFileAndF1EndsIt) {
    ListenForNodeEvents();
    StartLocal({"ChatRequested=1"});
    EXPECT_EQ(HeardEvents(), std::vector<NodeEventKind>{NodeEventKind::CallerPaged}) << "the BBS's page, told at start";
    EXPECT_EQ(Chat("hi"), std::string("hi") + EndedByKey);
    EXPECT_EQ(DropFile.SysopChatted, 1);
    EXPECT_EQ(DropFile.ChatRequested, 0);
    EXPECT_TRUE(ScreenShows("This is Sysop, How can I help you?"));
}

TEST_F(SysopChatLocal, ChatStartedFromAPausePromptEndsThePromptToo) {
    StartLocal();
    TypeExtended(ScanCode::F1);
    TypeText("hi");
    TypeExtended(ScanCode::F1);
    WriteColour("before\x01"
                "after");
    EXPECT_TRUE(Typing.Steps.empty());
    EXPECT_NE(Captured().find(std::string("hi") + EndedByKey), std::string::npos);
    EXPECT_TRUE(ScreenShows("after")) << "no Enter or space was needed";
}

TEST_F(SysopChatLocal, LocalEscEndsIt) {
    StartLocal();
    EXPECT_EQ(Chat("hi\x1B", false), std::string("hi") + EndedByKey);
}

struct ExitCase {
    const char* Name;
    const char* Typed;
    bool Ends;
};

const ExitCase ExitCases[] = {
    {"Capitals", "EXIT", true},     {"Small", "exit", true},    {"Mixed", "ExIt", true},
    {"SpaceAfter", "EXIT ", false}, {"Longer", "EXITS", false}, {"SpaceBefore", " EXIT", false},
};

TEST_F(SysopChatLocal, ExitAloneOnALineInAnyCaseEndsIt) {
    for (const ExitCase& c : ExitCases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        StartLocal();
        std::string sent = Chat(std::string(c.Typed) + "\r", !c.Ends);
        std::string expected = std::string(c.Typed) + "\r\n" + (c.Ends ? EndedByExit : EndedByKey);
        EXPECT_EQ(sent, expected);
    }
}

struct TabCase {
    const char* Name;
    size_t Before; // characters on the line when TAB is typed
    size_t Spaces; // spaces the TAB sends
    size_t LineAfter;
};

const TabCase TabCases[] = {
    {"EmptyLine", 0, 8, 8},
    {"FiveCharacters", 5, 3, 8},
    {"EightCharacters", 8, 8, 16},
    {"SeventyOne", 71, 1, 72},
    {"SeventyNine", 79, 0, 79},
    // A tab that fills the line to the last column ends the line as a typed 80th space does.
    {"SeventyEightToEighty", 78, 2, 0},
};

TEST_F(SysopChatLocal, TabPadsToTheNextMultipleOfEight) {
    for (const TabCase& c : TabCases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        StartLocal();
        std::string typed = Letters(c.Before);
        EXPECT_EQ(Chat(typed + "\t"), typed + std::string(c.Spaces, ' ') + EndedByKey);
        EXPECT_EQ(Door.ChatLine.size(), c.LineAfter);
    }
}

TEST_F(SysopChatLocal, CharacterAfterATabFilledLineIsShownAndKept) {
    StartLocal();
    std::string typed = Letters(30) + " " + Letters(44); // 75 characters
    EXPECT_EQ(Chat(typed + "\tx"), typed + "     x" + EndedByKey);
    EXPECT_EQ(Door.ChatLine, "x");
}

TEST_F(SysopChatLocal, BackspaceOnAnEmptyLineStillErases) {
    StartLocal();
    EXPECT_EQ(Chat("\b"), std::string(Erase) + EndedByKey);
    EXPECT_EQ(Door.ChatLine, "");
    EXPECT_EQ(Chat("ab\b"), std::string("ab") + Erase + EndedByKey);
}

TEST_F(SysopChatLocal, BackspaceDropsTheLastCharacterFromTheLine) {
    StartLocal();
    Chat("exitx\b\r", false);
    EXPECT_FALSE(Door.ChatActive) << "the line read EXIT after the BS";
}

TEST_F(SysopChatLocal, CtrlXErasesTheWholeLine) {
    StartLocal();
    EXPECT_EQ(Chat("abc\x18"), "abc" + Repeat(Erase, 3) + EndedByKey);
    EXPECT_EQ(Door.ChatLine, "");
    EXPECT_EQ(Chat("\x18"), std::string(EndedByKey)) << "nothing to erase on an empty line";
}

TEST_F(SysopChatLocal, OtherControlBytesDoNothing) {
    StartLocal();
    EXPECT_EQ(Chat("a\n\x07"
                   "b"),
              std::string("ab") + EndedByKey);
}

TEST_F(SysopChatLocal, FullLineWrapsItsLastWord) {
    StartLocal();
    // 69 letters, the space at position 70 and 9 more letters: the 80th character completes a 10-letter word.
    std::string head = Letters(69);
    std::string word = "abcdefghij";
    std::string sent = Chat(head + " " + word);
    std::string expected = head + " " + word.substr(0, 9) + Repeat(Erase, 10) + "\r\n" + word + EndedByKey;
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(Door.ChatLine, word);
}

TEST_F(SysopChatLocal, WrappedWordStartsTheNextRowOnTheLocalScreen) {
    StartLocal();
    std::string head = Letters(69);
    TypeExtended(ScanCode::F1);
    TypeText(head + " abcdefghij");
    TypeExtended(ScanCode::F1);
    PollUntilTyped();
    // The chat began on a fresh row after the opening text; find the row that holds the head.
    int row = 0;
    for (int r = 1; r <= 25; ++r)
        if (ScreenRow(r).substr(0, 69) == head) row = r;
    ASSERT_NE(row, 0);
    EXPECT_EQ(ScreenRow(row), head + std::string(11, ' '));
    EXPECT_EQ(TrimRight(ScreenRow(row + 1)), "abcdefghij");
}

struct EightiethCase {
    const char* Name;
    std::string Typed; // 80 characters
};

TEST_F(SysopChatLocal, EightiethSpaceOrUnbrokenLineStartsAnEmptyLine) {
    const EightiethCase cases[] = {
        {"SpaceAt80", Letters(30) + " " + Letters(48) + " "},
        {"NoSpace", Letters(80)},
    };
    for (const EightiethCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        StartLocal();
        EXPECT_EQ(Chat(c.Typed + "y"), c.Typed + "y" + EndedByKey) << "echoed as typed, nothing erased";
        EXPECT_EQ(Door.ChatLine, "y");
    }
}

TEST_F(SysopChatLocal, AsciiEmulationWritesNoColours) {
    StartLocal({"Emulation=ASC"});
    EXPECT_EQ(Chat("exit\r", false), std::string("exit\r\n") + "\r\n\nEnding Chat.\r\n");
}

TEST_F(SysopChatLocal, SysopKeysWorkDuringChat) {
    StartLocal({"SecondsLeft=1000"}, {"MacroText2=@X0Ecanned"});
    TypeExtended(ScanCode::F1);
    TypeExtended(ScanCode::PgUp);
    TypeExtended(ScanCode::ShiftF1 + 1);
    TypeText("exit\r");
    PollUntilTyped();
    EXPECT_EQ(DropFile.SecondsLeft, 1300);
    EXPECT_NE(Captured().find("\x1B[1;33mcanned"), std::string::npos);
    EXPECT_FALSE(Door.ChatActive);
}

TEST_F(SysopChatLocal, IdleLimitIsHeldOffAndTheWarningStillComes) {
    StartLocal({"SecondsLeft=450"});
    TypeExtended(ScanCode::F1);
    TypeText("a");
    PauseTicks(TicksFor(340)); // past the idle limit, and under two minutes of the caller's time left
    TypeText("b\rexit\r");
    EXPECT_EQ(RunToHalt([this] { PollUntilTyped(); }), -1) << "the idle limit must not end a chat";
    std::string sent = Captured();
    size_t warning = sent.find("Warning only 2 minutes left!!!");
    ASSERT_NE(warning, std::string::npos);
    EXPECT_LT(sent.find('a', sizeof Opening), warning);
}

TEST_F(SysopChatLocal, TimeOutEndsTheDoorFromInsideChat) {
    StartLocal({"SecondsLeft=100"});
    TypeExtended(ScanCode::F1);
    TypeText("a");
    PauseTicks(TicksFor(101));
    TypeText("b");
    EXPECT_EQ(RunToHalt([this] { PollUntilTyped(); }), 0);
    EXPECT_LE(WrittenDrop().SecondsLeft, 0);
    EXPECT_EQ(WrittenDrop().SysopChatted, 1);
}

// WordWrap on its own, with the line the chat hands it.
using WordWrapUnit = DoorRunTest;

TEST_F(WordWrapUnit, ShortLineIsLeftAlone) {
    StartLocal();
    std::string line = Letters(40) + " " + Letters(38);
    EXPECT_FALSE(WordWrap(line));
    EXPECT_EQ(line.size(), 79u);
    EXPECT_EQ(Captured(), "");
}

TEST_F(WordWrapUnit, LineLongerThanTheScreenKeepsItsLastWord) {
    StartLocal();
    // Only a line typed past a full row is longer than 80; its last word is kept whole, the new character too.
    std::string line = Letters(75) + " " + "wxyzq";
    ASSERT_EQ(line.size(), 81u);
    EXPECT_TRUE(WordWrap(line));
    EXPECT_EQ(line, "wxyzq");
    EXPECT_EQ(Captured(), Repeat(Erase, 5));
}

} // namespace

namespace {

// Chat with a caller on the line: the two sides' colours and the caller's own typing.
class SysopChatRemote : public DoorRunTest {
  protected:
    // Everything the capture holds after the chat's opening text and the sysop's first colour.
    std::string ChatPart() {
        std::string sent = Captured();
        size_t at = sent.find(Opening);
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos) return {};
        sent.erase(0, at + sizeof Opening - 1);
        if (Door.EmulationMode == "ANS" && sent.starts_with(SysopColourFirst))
            sent.erase(0, sizeof SysopColourFirst - 1);
        return sent;
    }
};

TEST_F(SysopChatRemote, EachSideIsColouredWhenItTypes) {
    StartRemote();
    TypeExtended(ScanCode::F1);
    CallerTypesEach("bc");
    TypeText("d");
    CallerTypesEach("e");
    TypeText("\rexit\r");
    PollUntilTyped();
    EXPECT_EQ(ChatPart(), std::string("\x1B[35mbc\x1B[32md\x1B[35me\x1B[32m\r\nexit\r\n") + EndedByExit);
    // The caller's line carries the same text; the colour codes go to the caller only through SendRemote.
    EXPECT_NE(Line->Sent.find("\x1B[35mbc\x1B[32md"), std::string::npos);
}

TEST_F(SysopChatRemote, AsciiCallerGetsNoColours) {
    StartRemote({"Emulation=ASC"});
    TypeExtended(ScanCode::F1);
    CallerTypesEach("bc");
    TypeText("d\r");
    CallerTypesEach("exit\r");
    PollUntilTyped();
    EXPECT_EQ(ChatPart(), std::string("bcd\r\nexit\r\n") + "\r\n\nEnding Chat.\r\n");
    EXPECT_EQ(Line->Sent.find('\x1B'), std::string::npos);
}

TEST_F(SysopChatRemote, CallersExitEndsTheChat) {
    StartRemote();
    TypeExtended(ScanCode::F1);
    CallerTypesEach("Exit\r");
    PollUntilTyped();
    EXPECT_FALSE(Door.ChatActive);
    EXPECT_EQ(ChatPart(), std::string("\x1B[35mExit\r\n") + EndedByExit);
}

TEST_F(SysopChatRemote, CallersFullLineWrapsItsLastWord) {
    StartRemote();
    std::string head = Letters(69);
    TypeExtended(ScanCode::F1);
    CallerTypesEach(head + " abcdefghij");
    TypeExtended(ScanCode::F1);
    PollUntilTyped();
    std::string expected =
        "\x1B[35m" + head + " abcdefghi" + Repeat(Erase, 10) + "\r\nabcdefghij" + EndedByKey + "\x1B[32m";
    EXPECT_EQ(ChatPart(), expected);
    // On the line each BS of the erase goes out as BS SP BS.
    EXPECT_NE(Line->Sent.find(Repeat("\b \b \b \b", 10) + "\r\nabcdefghij"), std::string::npos);
}

TEST_F(SysopChatRemote, CarrierLossEndsTheDoorFromInsideChat) {
    StartRemote();
    TypeExtended(ScanCode::F1);
    CallerTypesEach("hello");
    CallerHangsUp();
    EXPECT_EQ(RunToHalt([this] { PollUntilTyped(); }), 0);
    DropFileRecord written = WrittenDrop();
    EXPECT_EQ(written.CarrierLost, 1);
    EXPECT_EQ(written.SysopChatted, 1);
}

} // namespace
