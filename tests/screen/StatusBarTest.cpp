// The status bar's two rows, cell by cell: the fields, their columns, the colours and the parts.
#include "screen/StatusBar.h"
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Clock.h"
#include "platform/core/Heap.h"
#include "platform/devices/Console.h"
#include "platform/devices/Video.h"
#include "screen/ScreenState.h"
#include "tests/support/VirtualPc.h"

#include <cstring>
#include <functional>
#include <string>

namespace {

// Draws the status bar on a virtual PC and reads its two rows back from colour text memory. SetUp
// gives fixed colours, caller data and time; a test changes what it needs, draws the whole bar or
// single parts, and compares characters through Row and Cells and colours through Attribute. These
// helpers take 1-based positions and convert them to the 0-based ones CellOffset expects. The
// padding functions and the text window below the bar are tested here too.
std::string Row(int row) {
    std::string text;
    for (int column = 0; column < ScreenColumns; ++column)
        text += static_cast<char>(VideoLoadByte(ColourSegment, CellOffset(row - 1, column)));
    return text;
}

// A cell is a character byte followed by its attribute byte, hence the + 1.
uint8_t Attribute(int row, int column) {
    return VideoLoadByte(ColourSegment, static_cast<uint16_t>(CellOffset(row - 1, column - 1) + 1));
}

// The columns from..to (1-based, inclusive) of a row.
std::string Cells(int row, int from, int to) {
    // Both ends count: columns 30 to 41 are 12 characters from index 29.
    return Row(row).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
}

// Sets the length and copies only that many characters, with no terminator; what an earlier text
// left beyond them stays. The text has to fit the field.
template <size_t N> void SetText(TextField<N>& field, std::string_view text) {
    field.Length = static_cast<uint8_t>(text.size());
    std::memcpy(field.Chars, text.data(), text.size());
}

class StatusBarTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        ConsoleInit();
        Clock.AutoAdvance = false;
        // Background times 16 plus foreground gives 1Fh for the bar, and 1Eh with the alternate
        // foreground.
        NodeConfig.StatusFore = 15;
        NodeConfig.StatusBack = 1;
        NodeConfig.StatusAltFore = 14;
        SetText(DropFile.UserName, "Ada Caller");
        SetText(DropFile.UserInfo2, "Somewhere, Earth");
        SetText(DropFile.ConfAccess, "abc123");
        DropFile.SecurityLevel = 5;
        // One second short of an hour: whole minutes give 59, so rounding up would show as 60.
        DropFile.SecondsLeft = 3599;
        Door.EmulationMode = "ASC";
        Screen.ScreenBottom = 25;
    }
    void Draw() { DrawStatusBar(); }
};

// Arrange runs after SetUp's defaults, so a case states only what differs from them, and an empty
// one tests the defaults.
struct FieldCase {
    const char* Name;
    std::function<void()> Arrange;
    int Row, From, To;
    std::string Shown;
};

TEST_F(StatusBarTest, EveryFieldStandsInItsColumns) {
    // Figures are cut to whole units: -61 seconds is -1 minute, 59 seconds is 0, and 350,999 bytes
    // is 350kb, so a kb here is 1000 bytes. The memory number is padded on the left to three
    // places. Names are cut or filled to 28 columns, leaving column 29 as a gap.
    const FieldCase cases[] = {
        {"name of 5", [] { SetText(DropFile.UserName, "Alice"); }, 1, 1, 28, "Alice" + std::string(23, ' ')},
        {"name of 30 shows 28", [] { SetText(DropFile.UserName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"); }, 1, 1, 29,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ12 "},
        {"security level 5", [] {}, 1, 30, 41, "SecLvl:[5  ]"},
        {"security level 255", [] { DropFile.SecurityLevel = 255; }, 1, 30, 41, "SecLvl:[255]"},
        {"59 minutes", [] {}, 1, 43, 59, "Left: 59         "},
        {"59 seconds are 0 minutes", [] { DropFile.SecondsLeft = 59; }, 1, 43, 59, "Left: 0          "},
        {"minus 61 seconds", [] { DropFile.SecondsLeft = -61; }, 1, 43, 59, "Left: -1         "},
        {"flags all off", [] {}, 1, 61, 74, "Flags:[ascqf-]"},
        {"flags all on",
         [] {
             // The first flag follows the emulation mode, not a flag byte: ASC shows a small a,
             // ANS a capital one.
             Door.EmulationMode = "ANS";
             DropFile.FlagS = DropFile.FlagC = DropFile.CaptureOn = DropFile.FlagF = 1;
         },
         1, 61, 74, "Flags:[ASCQF-]"},
        {"a flag byte of 2 is true", [] { DropFile.FlagC = 2; }, 1, 61, 74, "Flags:[asCqf-]"},
        {"whole heap free", [] {}, 1, 76, 80, "400kb"},
        {"350,999 bytes free", [] { HeapAllocate(HeapArenaSize - 350999); }, 1, 76, 80, "350kb"},
        {"999 bytes free", [] { HeapAllocate(HeapArenaSize - 999); }, 1, 76, 80, "  0kb"},
        {"caller info", [] {}, 2, 1, 28, "Somewhere, Earth" + std::string(12, ' ')},
        {"conference access upper-cased and cut", [] {}, 2, 30, 41, "CnfAxs:[ABC]"},
        {"upload rounded half away from zero",
         [] {
             // A half goes up to 1235, which tells this rounding from cutting, which would give
             // 1234.
             DropFile.UploadTotal = 1234.5;
             DropFile.UploadCount = 3;
         },
         2, 43, 61, "UL:1235(3)" + std::string(9, ' ')},
        {"negative download rounded away from zero",
         [] {
             // -2.5 becomes -3, away from zero; cutting would give -2. The count keeps its own
             // sign.
             DropFile.DownloadTotal = -2.5;
             DropFile.DownloadCount = -1;
         },
         2, 62, 80, "DL:-3(-1)" + std::string(10, ' ')},
        {"a small negative total shows 0", [] { DropFile.UploadTotal = -0.4; }, 2, 43, 61,
         "UL:0(0)" + std::string(12, ' ')},
        {"figures longer than 16 are cut",
         [] {
             // The label takes 3 of the 19 columns and leaves 16: twelve digits, the bracket and
             // the first three digits of the count.
             DropFile.DownloadTotal = 123456789012.0;
             DropFile.DownloadCount = 123456;
         },
         2, 62, 80, "DL:123456789012(123"},
    };
    for (const FieldCase& c : cases) {
        // Heap allocations and changed fields would otherwise carry over from case to case. The
        // reset also wipes the defaults, so SetUp has to follow it.
        ResetEverything();
        SetUp();
        c.Arrange();
        Draw();
        EXPECT_EQ(Cells(c.Row, c.From, c.To), c.Shown) << c.Name;
    }
}

TEST_F(StatusBarTest, TheGapsKeepTheClearOfPart4) {
    Draw();
    // These cells lie between fields, so no field writes them and they keep the blank and colour
    // of the clear. Row 2 has no gap after column 61, as its last two fields touch.
    for (auto [row, column] : {std::pair{1, 29}, {1, 42}, {1, 60}, {1, 75}, {2, 29}, {2, 42}}) {
        EXPECT_EQ(Cells(row, column, column), " ") << row << "," << column;
        EXPECT_EQ(Attribute(row, column), 0x1F) << row << "," << column;
    }
}

TEST_F(StatusBarTest, ARequestedChatMakesTheNameBlinkInTheAlternateColour) {
    DropFile.ChatRequested = 1;
    Draw();
    // 9Eh is the blink bit 80h plus background 1 times 16 plus foreground 14. Only the 28 name
    // columns take it.
    for (int column = 1; column <= 28; ++column)
        EXPECT_EQ(Attribute(1, column), 0x9E) << column;
    EXPECT_EQ(Attribute(2, 1), 0x1F);
    EXPECT_EQ(Attribute(1, 30), 0x1F);
    EXPECT_EQ(Attribute(1, 80), 0x1F);
    EXPECT_EQ(Attribute(2, 80), 0x1F);
}

TEST_F(StatusBarTest, AttributesAreKeptTo8Bits) {
    NodeConfig.StatusFore = 0x1F; // a colour out of range spills into the background, as back x 16 + fore does
    NodeConfig.StatusBack = 0x12;
    Draw();
    // 120h + 1Fh = 13Fh, of which the low 8 bits, 3Fh, remain.
    EXPECT_EQ(Attribute(1, 30), static_cast<uint8_t>(0x12 * 16 + 0x1F));
}

TEST_F(StatusBarTest, PartsDrawOnlyTheirFields) {
    // Clears both rows first, so a cell that later holds something other than a space was written
    // by the part under test.
    DrawStatus(StatusPart::BarColours);
    DrawStatus(StatusPart::FlagsField);
    EXPECT_EQ(Cells(1, 61, 74), "Flags:[ascqf-]");
    EXPECT_EQ(Cells(1, 1, 60), std::string(60, ' ')) << "the flags field alone";

    DrawStatus(StatusPart::TimeAndMemory);
    EXPECT_EQ(Cells(1, 43, 59), "Left: 59         ");
    EXPECT_EQ(Cells(1, 76, 80), "400kb");
    EXPECT_EQ(Cells(1, 1, 42), std::string(42, ' '));
    EXPECT_EQ(Cells(2, 1, 80), std::string(80, ' '));
}

TEST_F(StatusBarTest, TimeAndMemoryWithoutANameDrawsOnlyTheMemory) {
    // A zero length alone makes the name empty; its characters are still in the field. The time is
    // then left out, but the memory figure is still drawn.
    DropFile.UserName.Length = 0;
    DrawStatus(StatusPart::BarColours);
    DrawStatus(StatusPart::TimeAndMemory);
    EXPECT_EQ(Cells(1, 1, 75), std::string(75, ' '));
    EXPECT_EQ(Cells(1, 76, 80), "400kb");
}

TEST_F(StatusBarTest, BarBlackBlanksBothRowsAndBarColoursFillsThemInTheBarsColours) {
    Draw();
    DrawStatus(StatusPart::BarBlack);
    for (int row = 1; row <= 2; ++row)
        for (int column = 1; column <= 80; ++column) {
            EXPECT_EQ(Cells(row, column, column), " ");
            // Black on black, unlike the BarColours clear, which leaves blanks in 1Fh.
            EXPECT_EQ(Attribute(row, column), 0x00);
        }
    DrawStatus(StatusPart::BarColours);
    EXPECT_EQ(Attribute(1, 1), 0x1F);
    EXPECT_EQ(Attribute(2, 80), 0x1F);
    EXPECT_EQ(Cells(3, 1, 80), std::string(80, ' ')) << "row 3 is not the bar's";
    EXPECT_EQ(Attribute(3, 1), 0x07);
}

TEST_F(StatusBarTest, DrawingLeavesTheConsoleAsItWas) {
    // The window, cursor and colour are moved off their starting values, so a draw that resets
    // them rather than restoring them fails.
    SetWindow(1, 3, 80, 25);
    MoveCursor(5, 8);
    SetTextColour(4);
    uint8_t attribute = Console.TextAttribute;
    using enum StatusPart;
    // The parts run one after another without a reset, so the state has to survive the whole
    // series as well as a single draw.
    for (StatusPart part : {BarColours, WholeBar, TimeAndMemory, FlagsField, BarBlack}) {
        DrawStatus(part);
        int number = static_cast<int>(part);
        EXPECT_EQ(CursorColumn(), 5) << number;
        EXPECT_EQ(CursorRow(), 8) << number;
        EXPECT_EQ(Console.WindowTop, 3) << number;
        EXPECT_EQ(Console.TextAttribute, attribute) << number;
    }
}

TEST_F(StatusBarTest, TheBarGoesToTheColourBufferEvenOnAMonochromeAdapter) {
    VideoReset(AdapterKind::Mono);
    Draw();
    // Cells reads the colour segment, so finding the name there shows that the bar does not follow
    // the adapter to B000h.
    EXPECT_EQ(Cells(1, 1, 10), "Ada Caller");
}

TEST(PadText, CutsOrFillsToTheWidthAndCapsItAt50) {
    EXPECT_EQ(PadRight("abc", 5), "abc  ");
    EXPECT_EQ(PadLeft("abc", 5), "  abc");
    EXPECT_EQ(PadRight("abcdef", 3), "abc");
    // Padding on the left still cuts on the right: the first three characters stay.
    EXPECT_EQ(PadLeft("abcdef", 3), "abc");
    EXPECT_EQ(PadRight("", 0), "");
    EXPECT_EQ(PadRight("x", 60).size(), 50u);
    // The cap of 50 wins over both a longer text and a larger width; a negative width gives an
    // empty text.
    EXPECT_EQ(PadLeft(std::string(70, 'y'), 127), std::string(50, 'y'));
    EXPECT_EQ(PadRight("x", -3), "");
}

TEST_F(StatusBarTest, SetTextWindowKeepsTheCursorsPlaceInTheWindow) {
    DropFile.StatusBarOn = 0;
    SetWindow(1, 1, 80, 25);
    MoveCursor(5, 8);
    DropFile.StatusBarOn = 1;
    // The cursor keeps its window position 5, 8 while the window's top moves from row 1 to 3, so
    // on the screen it goes from row 8 to 3 + 8 - 1 = 10.
    SetTextWindow();
    EXPECT_EQ(Console.WindowTop, 3);
    EXPECT_EQ(Console.WindowBottom, 25);
    EXPECT_EQ(CursorColumn(), 5);
    EXPECT_EQ(CursorRow(), 8);
    EXPECT_EQ(Video.CursorRow + 1, 10);
}

} // namespace
