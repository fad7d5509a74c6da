// menudoor: a small door on the Warden door kit. It shows a page of colour text with pause prompts, then a menu
// that the caller (or the sysop) moves through with the cursor keys. Everything it reads comes from GetKey, so
// the sysop's keys, chat, the two-minute warning and the time and idle limits all work while it waits.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "door/Startup.h"
#include "platform/core/Ascii.h"
#include "platform/core/Exit.h"
#include "platform/devices/Console.h"
#include "platform/machine/Machine.h"
#include "screen/ColourWriter.h"
#include "screen/Output.h"

#include <cstdint>
#include <iterator>
#include <string>

namespace {

using Ascii::Cr;
constexpr char Pause[] = "\x01"; // ^A in a colour text: a pause prompt that waits for Enter or space

// The page shown before the menu. Every "@X" code sets a background and a foreground colour.
constexpr const char* WelcomePage[] = {
    "@CLS@@X0EWarden menu door@X07, an example door on the Warden door kit.",
    "",
    "@X0BThis page is written with @X0Ecolour codes@X0B; each paragraph ends in a pause prompt.",
    "@X07Press Enter or the space bar to go on.",
    Pause,
    "@X0AThe menu moves with the cursor keys, on your terminal or the sysop's keyboard.",
    "@X07Enter chooses an item; the digits 1 to 4 jump to one; Q leaves the door.",
    Pause,
};

void ReadNews();
void ShowTimeLeft();
void ShowSysopKeys();
[[noreturn]] void Leave();

struct MenuItem {
    const char* Label;
    void (*Choose)();
};
constexpr MenuItem MenuItems[] = {
    {"Read the news", ReadNews},
    {"How much time is left", ShowTimeLeft},
    {"What the sysop's keys do", ShowSysopKeys},
    {"Leave the door", Leave},
};
constexpr int ItemCount = static_cast<int>(std::size(MenuItems));

// Where the menu stands on the screen (rows count from the top of the text area, below the status bar).
constexpr int FirstItemRow = 5;
constexpr int ItemColumn = 20;
constexpr int PromptRow = FirstItemRow + ItemCount + 2;
constexpr size_t ItemWidth = 30;

struct MenuState {
    int Selected; // index of the highlighted item
    bool Covered; // a chat or the sysop's canned text stands over the menu
};
MenuState Menu;

void WriteLines(const char* const* lines, size_t count) {
    for (size_t i = 0; i < count; ++i)
        WriteColourLine(lines[i]);
}

// Both screens take the same cursor move: SendBoth hands the sequence to the caller and to the local screen.
void GoTo(int row, int column) {
    SendBoth("\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

// The highlight is a colour in ANSI and a marker in both emulations, so plain ASCII callers see it too.
void DrawItem(int index) {
    bool selected = index == Menu.Selected;
    std::string text =
        std::string(selected ? " > " : "   ") + std::to_string(index + 1) + ". " + MenuItems[index].Label;
    text.resize(ItemWidth, ' ');
    GoTo(FirstItemRow + index, ItemColumn);
    WriteColour((selected ? "@X1E" : "@X07") + text + "@X07");
}

void DrawPrompt() {
    GoTo(PromptRow, ItemColumn);
    WriteColour("@X03Cursor keys and Enter, or Q to leave: @X07");
}

void DrawMenu() {
    WriteColourLine("@CLS@@X0EWarden menu door@X07");
    for (int i = 0; i < ItemCount; ++i)
        DrawItem(i);
    DrawPrompt();
}

void Select(int index) {
    if (index < 0 || index >= ItemCount || index == Menu.Selected) return;
    int old = Menu.Selected;
    Menu.Selected = index;
    DrawItem(old);
    DrawItem(index);
    DrawPrompt();
}

void ReadNews() {
    static constexpr const char* News[] = {
        "@CLS@@X0ENews@X07",
        "",
        "@X0AThe door kit now has an example door: this one.",
        Pause,
        "@X0BThe sysop can break into any pause prompt for a chat with F1.",
        Pause,
    };
    WriteLines(News, std::size(News));
}

void ShowTimeLeft() {
    WriteColourLine("@CLS@@X0EYour time@X07");
    WriteColourLine("");
    // The caller's name and second line come from the drop file as the caller typed them: WriteText shows them as
    // they stand, where WriteColour would take an "@X" in a name for a colour code.
    WriteColour("@X0F");
    WriteText(DropFile.UserName.View());
    WriteColour("@X07 of ");
    WriteTextLine(DropFile.UserInfo2.View());
    WriteColourLine("You have @X0F" + std::to_string(TimeLeft() / 60) + "@X07 minutes left.");
    WriteColour(Pause);
}

void ShowSysopKeys() {
    static constexpr const char* Keys[] = {
        "@CLS@@X0EThe sysop's keys@X07",
        "",
        "F1 chat (F1, ESC or EXIT alone on a line ends it)    F10 status bar off and on",
        "PgUp/PgDn five minutes more or less   Alt-A ANSI or ASCII   Alt-Q capture file",
        "Alt-S, Alt-C, Alt-F the BBS's flags   Shift-F1..F10, Ctrl-F1..F10 canned texts",
        "Alt-H or Alt-X end the door and give the caller back to the BBS",
        Pause,
    };
    WriteLines(Keys, std::size(Keys));
}

void Leave() {
    WriteColourLine("@CLS@@X07Back to the BBS...");
    EndDoor();
    Halt(0);
}

void RunMenu() {
    DrawMenu();
    for (;;) {
        uint8_t key = GetKey();
        bool anyKey =
            key != 0 || Door.KeyUp || Door.KeyDown || Door.KeyLeft || Door.KeyRight || Door.KeyHome || Door.KeyEnd;
        if (Door.SysopInterrupted) {
            // A chat or a canned text has written over the menu. What the sysop sent is for the caller to read:
            // it stays on the screen until the next key, which only brings the menu back, so that it chooses
            // nothing the caller could not see.
            Menu.Covered = true;
        } else if (Menu.Covered) {
            if (!anyKey) continue;
            Menu.Covered = false;
            DrawMenu();
        } else if (Door.KeyUp) {
            Select(Menu.Selected - 1);
        } else if (Door.KeyDown) {
            Select(Menu.Selected + 1);
        } else if (Door.KeyHome) {
            Select(0);
        } else if (Door.KeyEnd) {
            Select(ItemCount - 1);
        } else if (key >= '1' && key < '1' + ItemCount) {
            Select(key - '1');
        } else if (key == 'q' || key == 'Q') {
            Leave();
        } else if (key == Cr) {
            MenuItems[Menu.Selected].Choose();
            DrawMenu();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    StartMachine(argc, argv);
    StartKit();
    WriteLines(WelcomePage, std::size(WelcomePage));
    RunMenu();
}
