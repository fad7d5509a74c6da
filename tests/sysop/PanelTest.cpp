// The panel's own parts: the browser's keys as PC key words, the access token and Origin checks, the token file,
// and the runs of changed cells the page is sent.
#include "platform/frontends/ConsoleProtocol.h"
#include "sysop/panel/PanelAuth.h"
#include "sysop/panel/PanelKeys.h"
#include "sysop/panel/PanelNodes.h"
#include "sysop/panel/PanelScreen.h"
#include "tests/support/Pty.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::json;

// One row of the key table. Name becomes the tail of the test's name, which GoogleTest limits to
// letters, digits and underscores and requires to be unique, so a new row needs its own plain
// name.
struct KeyCase {
    const char* Name;
    // The two strings are the physical key's name and the text it typed, then come the Shift, Ctrl
    // and Alt flags in that order. Both strings matter: for Digit2 typing é the first gives scan
    // code 3 and the second gives character 0x82.
    PageKey Key;
    KeyAction Action;
    // Character 0 with a scan code stands for a key without a character, such as F1 with 0 and 59.
    // The modifiers change one or both bytes: Ctrl turns a letter into 1 to 26, and Alt clears the
    // character. Ctrl wins over Shift on the function keys: CtrlShiftF3 expects 96, seven below
    // CtrlF10's 103, where Shift alone would give 86.
    uint8_t Character, Scan;
};

// What a US PC keyboard's BIOS gives for each key, and the keys no PC key gives.
const KeyCase KeyCases[] = {
    {"a", {"KeyA", "a", false, false, false}, KeyAction::Key, 'a', 30},
    {"ShiftA", {"KeyA", "A", true, false, false}, KeyAction::Key, 'A', 30},
    {"ShiftDigit1", {"Digit1", "!", true, false, false}, KeyAction::Key, '!', 2},
    {"Space", {"Space", " ", false, false, false}, KeyAction::Key, ' ', 57},
    {"CtrlA", {"KeyA", "a", false, true, false}, KeyAction::Key, 1, 30},
    {"CtrlZ", {"KeyZ", "z", false, true, false}, KeyAction::Key, 26, 44},
    {"CtrlCIsCtrlBreak", {"KeyC", "c", false, true, false}, KeyAction::CtrlBreak, 0, 0},
    {"CtrlPauseIsCtrlBreak", {"Pause", "Cancel", false, true, false}, KeyAction::CtrlBreak, 0, 0},
    {"CtrlBackslash", {"Backslash", "\\", false, true, false}, KeyAction::Key, 28, 43},
    {"AltX", {"KeyX", "x", false, false, true}, KeyAction::Key, 0, 45},
    {"AltShiftH", {"KeyH", "H", true, false, true}, KeyAction::Key, 0, 35},
    {"Alt1", {"Digit1", "1", false, false, true}, KeyAction::Key, 0, 120},
    {"Alt0", {"Digit0", "0", false, false, true}, KeyAction::Key, 0, 129},
    {"AltEquals", {"Equal", "=", false, false, true}, KeyAction::Key, 0, 131},
    {"AltComma", {"Comma", ",", false, false, true}, KeyAction::None, 0, 0},
    {"F1", {"F1", "F1", false, false, false}, KeyAction::Key, 0, 59},
    {"F10", {"F10", "F10", false, false, false}, KeyAction::Key, 0, 68},
    {"F11", {"F11", "F11", false, false, false}, KeyAction::Key, 0, 133},
    {"F12", {"F12", "F12", false, false, false}, KeyAction::Key, 0, 134},
    {"ShiftF1", {"F1", "F1", true, false, false}, KeyAction::Key, 0, 84},
    {"CtrlF10", {"F10", "F10", false, true, false}, KeyAction::Key, 0, 103},
    {"AltF2", {"F2", "F2", false, false, true}, KeyAction::Key, 0, 105},
    {"ShiftF12", {"F12", "F12", true, false, false}, KeyAction::Key, 0, 136},
    {"AltF12", {"F12", "F12", false, false, true}, KeyAction::Key, 0, 140},
    {"CtrlShiftF3IsCtrl", {"F3", "F3", true, true, false}, KeyAction::Key, 0, 96},
    {"Escape", {"Escape", "Escape", false, false, false}, KeyAction::Key, 27, 1},
    {"Enter", {"Enter", "Enter", false, false, false}, KeyAction::Key, 13, 28},
    {"CtrlEnter", {"Enter", "Enter", false, true, false}, KeyAction::Key, 10, 28},
    {"Backspace", {"Backspace", "Backspace", false, false, false}, KeyAction::Key, 8, 14},
    {"Tab", {"Tab", "Tab", false, false, false}, KeyAction::Key, 9, 15},
    {"Up", {"ArrowUp", "ArrowUp", false, false, false}, KeyAction::Key, 0, 72},
    {"Down", {"ArrowDown", "ArrowDown", false, false, false}, KeyAction::Key, 0, 80},
    {"Left", {"ArrowLeft", "ArrowLeft", false, false, false}, KeyAction::Key, 0, 75},
    {"Right", {"ArrowRight", "ArrowRight", false, false, false}, KeyAction::Key, 0, 77},
    {"Home", {"Home", "Home", false, false, false}, KeyAction::Key, 0, 71},
    {"End", {"End", "End", false, false, false}, KeyAction::Key, 0, 79},
    {"PageUp", {"PageUp", "PageUp", false, false, false}, KeyAction::Key, 0, 73},
    {"PageDown", {"PageDown", "PageDown", false, false, false}, KeyAction::Key, 0, 81},
    {"Insert", {"Insert", "Insert", false, false, false}, KeyAction::Key, 0, 82},
    {"Delete", {"Delete", "Delete", false, false, false}, KeyAction::Key, 0, 83},
    // Another layout: the character typed on the US key's scan code; a key of no US counterpart without one.
    {"FrenchEAcuteOnDigit2", {"Digit2", "\xC3\xA9", false, false, false}, KeyAction::Key, 0x82, 3},
    {"GermanSharpSOnMinus", {"Minus", "\xC3\x9F", false, false, false}, KeyAction::Key, 0xE1, 12},
    {"IsoKeyLessThan", {"IntlBackslash", "<", false, false, false}, KeyAction::Key, '<', 0},
    {"CharacterWithoutGlyph", {"KeyQ", "\xE2\x82\xAC", false, false, false}, KeyAction::None, 0, 0},
    {"LoneShift", {"ShiftLeft", "Shift", true, false, false}, KeyAction::None, 0, 0},
    {"MediaKey", {"AudioVolumeUp", "AudioVolumeUp", false, false, false}, KeyAction::None, 0, 0},
    {"BrokenUtf8", {"IntlRo", "\xC3", false, false, false}, KeyAction::None, 0, 0},
};

// The fixture holds no state. It exists so that each row of KeyCases runs as a separate test, and
// one wrong key does not hide the others.
class PanelKeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(PanelKeyTable, GivesTheBiosKey) {
    const KeyCase& c = GetParam();
    MappedKey got = MapPageKey(c.Key);
    EXPECT_EQ(got.Action, c.Action);
    // The bytes are compared only for KeyAction::Key. The zeros in the None and CtrlBreak rows
    // just fill the row, so those rows do not pin down what MapPageKey leaves in Character and
    // Scan.
    if (c.Action == KeyAction::Key) {
        EXPECT_EQ(got.Character, c.Character);
        EXPECT_EQ(got.Scan, c.Scan);
    }
}

// The lambda names each test after its row instead of its index, so a failure reads as
// Keys/PanelKeyTable.GivesTheBiosKey/CtrlZ and rows can be inserted without renaming the rest.
INSTANTIATE_TEST_SUITE_P(Keys, PanelKeyTable, testing::ValuesIn(KeyCases),
                         [](const testing::TestParamInfo<KeyCase>& row) { return std::string(row.param.Name); });

TEST(PanelToken, IsSixtyFourHexDigitsAndNewEachTime) {
    std::string a = MakeToken();
    std::string b = MakeToken();
    // Sixty-four hex digits carry 32 bytes. The next check accepts lower case only, so a token
    // printed in upper case would fail although it has the same value.
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// The wrong tokens differ in the last digit, in the first digit, by one digit missing and by one
// too many. A comparison that looks only at a prefix, or only as far as the shorter string,
// therefore fails at least one row.
TEST(PanelToken, MatchesOnlyItself) {
    const std::string token = "0123456789abcdef";
    struct Case {
        const char* Given;
        bool Matches;
    } cases[] = {
        {"0123456789abcdef", true}, {"0123456789abcdee", false},  {"1123456789abcdef", false},
        {"0123456789abcde", false}, {"0123456789abcdef0", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TokenMatches(c.Given, token), c.Matches) << c.Given;
    // Two empty strings are equal as text but must still not match. Otherwise a panel whose token
    // was never set would accept a request that brings none.
    EXPECT_FALSE(TokenMatches("", "")) << "no token is never a token";
}

// The token counts only as a whole parameter name within the query. "xtoken=ab12" must not match
// by its tail, and "/token=ab12" has no question mark, so all of it is path. A missing token and
// an empty one both come back as the empty string, which TokenMatches refuses.
TEST(PanelToken, ComesFromTheTargetsQuery) {
    struct Case {
        const char* Target;
        const char* Token;
        const char* Path;
    } cases[] = {
        {"/?token=ab12", "ab12", "/"},
        {"/ws?node=1&token=ab12", "ab12", "/ws"},
        {"/xterm.js?token=ab12&x=1", "ab12", "/xterm.js"},
        {"/?xtoken=ab12", "", "/"},
        {"/token=ab12", "", "/token=ab12"},
        {"/?token=", "", "/"},
        {"/", "", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TokenOfTarget(c.Target), c.Token) << c.Target;
        // The path is cut at the question mark, so "/xterm.js?token=ab12&x=1" gives "/xterm.js"
        // and a page's resource is found whatever its query holds.
        EXPECT_EQ(PathOfTarget(c.Target), c.Path) << c.Target;
    }
}

TEST(PanelOrigin, OnlyThePanelsOwnPage) {
    struct Case {
        const char* Origin;
        const char* Address;
        bool Allowed;
    } cases[] = {
        {"http://127.0.0.1:8023", "127.0.0.1", true},
        {"http://localhost:8023", "127.0.0.1", true},
        {"http://[::1]:8023", "::1", true},
        {"http://localhost:8023", "::1", true},
        {"http://192.168.1.5:8023", "192.168.1.5", true},
        {"http://localhost:8023", "192.168.1.5", false},
        {"http://127.0.0.1:8024", "127.0.0.1", false},
        {"http://127.0.0.1", "127.0.0.1", false},
        {"https://127.0.0.1:8023", "127.0.0.1", false},
        {"http://127.0.0.1:8023.example.com", "127.0.0.1", false},
        {"http://evil.example.com:8023", "127.0.0.1", false},
        {"http://127.0.0.1:8023/", "127.0.0.1", false},
        {"null", "127.0.0.1", false},
        {"", "127.0.0.1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OriginAllowed(c.Origin, c.Address, 8023), c.Allowed) << c.Origin << " for " << c.Address;
}

// A reverse proxy's public origin, named by the sysop, is let through exactly, and nothing near it.
TEST(PanelOrigin, AndTheProxysPublicOriginOnly) {
    const std::vector<std::string> proxy = {"https://bbs.example.org", "https://[2001:db8::1]:8443"};
    struct Case {
        const char* Origin;
        bool Allowed;
    } cases[] = {
        {"https://bbs.example.org", true},       {"https://[2001:db8::1]:8443", true},
        {"http://127.0.0.1:8023", true},         {"http://bbs.example.org", false},
        {"https://bbs.example.org:8443", false}, {"https://bbs.example.org.evil.example", false},
        {"https://evil.example", false},         {"https://[2001:db8::1]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OriginAllowed(c.Origin, "127.0.0.1", 8023, proxy), c.Allowed) << c.Origin;
}

// ParseOrigin brings what the sysop typed to the one spelling a browser uses, because
// OriginAllowed is then asked for an exact match. Case is lowered, a lone final slash goes, and a
// port is dropped only when it is the default of its own scheme: http with :80 loses it, http with
// :443 keeps it. Leading zeros go too, so 08443 becomes 8443, and a port must lie between 1 and
// 65535.
TEST(PanelOrigin, IsNamedAsABrowserSendsIt) {
    struct Case {
        const char* Given;
        const char* Origin; // empty: refused
    } cases[] = {
        {"https://bbs.example.org", "https://bbs.example.org"},
        {"HTTPS://BBS.Example.Org/", "https://bbs.example.org"},
        {"https://bbs.example.org:443", "https://bbs.example.org"},
        {"http://bbs.example.org:80", "http://bbs.example.org"},
        {"https://bbs.example.org:8443", "https://bbs.example.org:8443"},
        {"http://bbs.example.org:443", "http://bbs.example.org:443"},
        {"https://[2001:DB8::1]:8443", "https://[2001:db8::1]:8443"},
        {"https://127.0.0.1:08443", "https://127.0.0.1:8443"},
        {"*", ""},
        {"https://*", ""},
        {"https://*.example.org", ""},
        {"https://", ""},
        {"bbs.example.org", ""},
        {"ftp://bbs.example.org", ""},
        {"https://bbs.example.org/panel", ""},
        {"https://bbs.example.org?x=1", ""},
        {"https://user@bbs.example.org", ""},
        {"https://bbs.example.org:", ""},
        {"https://bbs.example.org:0", ""},
        {"https://bbs.example.org:65536", ""},
        {"https://bbs.example.org:84x3", ""},
        {"https://[]", ""},
        {"https://[2001:db8::1", ""},
        {"null", ""},
    };
    for (const Case& c : cases) {
        // The starting text is no valid origin, so a call that reports success without storing a
        // result fails the comparison below.
        std::string origin = "unchanged", why;
        bool parsed = ParseOrigin(c.Given, origin, why);
        // An empty Origin in the table means the input must be refused, so the expected return
        // value is read from its first character. For a refused input the test asks only for a
        // reason in why and does not look at origin.
        EXPECT_EQ(parsed, *c.Origin != '\0') << c.Given << ": " << origin;
        if (parsed)
            EXPECT_EQ(origin, c.Origin) << c.Given;
        else
            EXPECT_FALSE(why.empty()) << c.Given;
    }
}

// Returns the file type together with the permission bits, so callers mask what they need.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    // lstat describes a link itself, where stat would follow it. The test for a planted link
    // depends on this, since a link to a regular file would otherwise look like a regular file. On
    // failure info is still zeroed and the mode comes back as 0.
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST(PanelTokenFile, IsPrivateAndNeverWrittenThroughALink) {
    std::string root = MakeScratchDir("panel-token");
    std::string folder = root + "/panel";
    // WriteTokenFile returns the error text, and an empty string means success. The folder does
    // not exist yet, so this call also has to create it.
    ASSERT_EQ(WriteTokenFile(folder, "first"), "");
    EXPECT_EQ(ModeOf(folder) & 0777, 0700u);
    EXPECT_EQ(ModeOf(folder + "/token") & 0777, 0600u);

    // A link planted where the token goes is replaced by the file, and what it pointed at stays as it was.
    std::string victim = root + "/victim";
    // The stream is a temporary that closes at the end of the statement, so "keep" is in the file
    // before the link is made to point at it.
    std::ofstream(victim) << "keep";
    // The first token has to go first, because create_symlink throws when the name is already
    // taken.
    std::filesystem::remove(folder + "/token");
    std::filesystem::create_symlink(victim, folder + "/token");
    ASSERT_EQ(WriteTokenFile(folder, "second"), "");
    // Being a regular file shows that the link was replaced. The contents are checked as well,
    // because a write through the link would have left "second" in the victim file.
    EXPECT_TRUE(S_ISREG(ModeOf(folder + "/token")));
    std::string kept, written;
    std::ifstream(victim) >> kept;
    std::ifstream(folder + "/token") >> written;
    EXPECT_EQ(kept, "keep");
    EXPECT_EQ(written, "second");

    // A folder that is a link is refused.
    std::filesystem::create_directory_symlink(folder, root + "/linked");
    // The link leads to a folder that the calls above accepted, so the refusal can come only from
    // its being a link and not from the folder's mode.
    EXPECT_NE(WriteTokenFile(root + "/linked", "fourth"), "");
    std::filesystem::remove_all(root);
}

// A folder that exists and is open to others is the sysop's, perhaps shared on purpose (as /tmp is): it is refused
// with the reason, and neither its mode nor its files change.
TEST(PanelTokenFile, AnExistingFolderOpenToOthersIsRefusedAndLeftAsItIs) {
    std::string root = MakeScratchDir("panel-token-open");
    // Each mode gives the group or others at least one bit. 0701 grants others nothing but search
    // permission and is still refused, and 01777 is the mode /tmp usually has, with the sticky bit
    // set.
    for (mode_t mode : {0750u, 0705u, 0770u, 0701u, 0755u, 01777u}) {
        std::string folder = root + "/open";
        std::filesystem::create_directory(folder);
        // The mode is set by chmod because the one create_directory asks for is reduced by the
        // process's umask, which would make the cases depend on who runs the tests.
        chmod(folder.c_str(), mode);
        std::string error = WriteTokenFile(folder, "token");
        EXPECT_NE(error.find("its group or other users have access to it"), std::string::npos) << std::oct << mode;
        EXPECT_NE(error.find("--token-folder"), std::string::npos) << error;
        // The mask has four octal digits here so that the sticky bit of 01777 is compared too.
        // With 0777, a call that cleared it would go unnoticed.
        EXPECT_EQ(ModeOf(folder) & 07777, mode) << "the folder's mode was changed";
        EXPECT_FALSE(std::filesystem::exists(folder + "/token")) << std::oct << mode;
        // The folder is removed in each round so that the next mode starts on a new, empty one and
        // a stray token cannot carry over.
        std::filesystem::remove_all(folder);
    }
    // A private one of this user's is used as it is.
    std::string folder = root + "/private";
    std::filesystem::create_directory(folder);
    chmod(folder.c_str(), 0700);
    EXPECT_EQ(WriteTokenFile(folder, "token"), "");
    EXPECT_EQ(ModeOf(folder + "/token") & 0777, 0600u);
    std::filesystem::remove_all(root);
}

// The panel leaves nothing behind: the token goes, and the folder with it when the panel made it; a folder that
// was there before stays.
TEST(PanelTokenFile, TheFolderThePanelMadeGoesWithTheToken) {
    std::string root = MakeScratchDir("panel-token-gone");
    std::string made = root + "/made", existing = root + "/existing";
    std::filesystem::create_directory(existing);
    chmod(existing.c_str(), 0700);
    for (const auto& [folder, fresh] : {std::pair{made, true}, std::pair{existing, false}}) {
        // The flag starts as the opposite of what is expected, so WriteTokenFile has to set it
        // both ways: to true for a folder it made and to false for one it found.
        bool madeHere = !fresh;
        ASSERT_EQ(WriteTokenFile(folder, "token", &madeHere), "");
        EXPECT_EQ(madeHere, fresh) << folder;
        // The flag from the write is handed back here and decides whether the folder goes with the
        // token. A caller therefore has to keep it from one call to the other.
        RemoveTokenFile(folder, madeHere);
        EXPECT_FALSE(std::filesystem::exists(folder + "/token")) << folder;
        EXPECT_EQ(std::filesystem::exists(folder), !fresh) << folder;
    }
    std::filesystem::remove_all(root);
}

// Packs a cell as PC text memory does, with the character in the low byte and the attribute in the
// high byte: 'H' with 0x8E gives 0x8E48.
uint16_t Cell(uint8_t character, uint8_t attribute) {
    return static_cast<uint16_t>(attribute << 8 | character);
}

TEST(PanelRuns, AWholeScreenIsOneRunARow) {
    PanelScreen screen = BlankPanelScreen();
    screen.Cells[0] = Cell(0xC9, 0x1E); // the double frame's corner, yellow on blue
    screen.Cells[1] = Cell(0x00, 0x07); // a blank cell
    // A null previous picture means the browser has nothing yet, so unchanged blank cells are sent
    // too. The result is 25 runs of 80 cells, the last starting at 24 * 80 = 1920.
    std::vector<CellRun> runs = ChangedRuns(nullptr, screen);
    ASSERT_EQ(runs.size(), 25u);
    EXPECT_EQ(runs[0].Offset, 0);
    EXPECT_EQ(runs[24].Offset, 24 * 80);
    // Text is UTF-8, so the corner takes three bytes and the fourth is the space that stands in
    // for character 0. Attributes has two hex digits a cell, which makes 160 for a row and "1e07"
    // for the first two cells.
    EXPECT_EQ(runs[0].Text.substr(0, 4), "\xE2\x95\x94 ");
    EXPECT_EQ(runs[0].Attributes.size(), 160u);
    EXPECT_EQ(runs[0].Attributes.substr(0, 4), "1e07");
}

// Two changes close together share a run, which then carries the unchanged cells between them.
// Cells 100 and 104 have three between them and become one run of 5, while 100 and 106 have five
// between them and stay apart. Cells 79 and 80 are neighbours in the array but lie on different
// rows, so they are never joined.
TEST(PanelRuns, OnlyTheChangedCells) {
    struct Change {
        int Offset;
        uint16_t Cell;
    };
    struct Case {
        const char* Name;
        std::vector<Change> Changes;
        std::vector<std::pair<int, int>> Runs; // offset, cells
    } cases[] = {
        {"Nothing", {}, {}},
        {"OneCell", {{11 * 80 + 48, Cell('H', 0x8E)}}, {{11 * 80 + 48, 1}}},
        {"AttributeOnly", {{5, Cell(' ', 0x17)}}, {{5, 1}}},
        {"ShortGapJoins", {{100, Cell('a', 7)}, {104, Cell('b', 7)}}, {{100, 5}}},
        {"LongGapSplits", {{100, Cell('a', 7)}, {106, Cell('b', 7)}}, {{100, 1}, {106, 1}}},
        {"NeverAcrossARow", {{79, Cell('a', 7)}, {80, Cell('b', 7)}}, {{79, 1}, {80, 1}}},
        {"LastCell", {{1999, Cell(0xDB, 0x0C)}}, {{1999, 1}}},
    };
    for (const Case& c : cases) {
        PanelScreen before = BlankPanelScreen();
        PanelScreen after = before;
        for (const Change& change : c.Changes)
            after.Cells[static_cast<size_t>(change.Offset)] = change.Cell;
        std::vector<CellRun> runs = ChangedRuns(&before, after);
        // This one is an ASSERT because the loop below indexes c.Runs by the number of runs
        // received.
        ASSERT_EQ(runs.size(), c.Runs.size()) << c.Name;
        for (size_t i = 0; i < runs.size(); i++) {
            EXPECT_EQ(runs[i].Offset, c.Runs[i].first) << c.Name;
            // The length of a run is taken from Attributes, at two digits a cell. Text would not
            // do, since one character may need several bytes.
            EXPECT_EQ(runs[i].Attributes.size(), 2u * static_cast<size_t>(c.Runs[i].second)) << c.Name;
        }
    }
}

TEST(PanelRuns, CarryTheCellsOfTheNewPicture) {
    PanelScreen before = BlankPanelScreen();
    PanelScreen after = before;
    after.Cells[200] = Cell(0xB0, 0x8E); // light shade, blinking yellow on black
    after.Cells[202] = Cell('!', 0x4F);
    // Cell 201 did not change but lies between two that did, so the single run starts at 200 and
    // covers three cells. The middle one appears as a space with attribute 07, taken from the new
    // picture, and a page can write the run without knowing what was there.
    std::vector<CellRun> runs = ChangedRuns(&before, after);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Text, "\xE2\x96\x91 !");
    EXPECT_EQ(runs[0].Attributes, "8e074f");
}

// The door's side of a watch: what the panel keeps of it, whichever way the stream is cut into reads.
struct LinkFixture {
    PanelNode Node;
    std::string Out;
    // LinkOpen comes before the first bytes and LinkClose follows in the destructor, so every test
    // starts with a link that holds no half-read frame from another.
    LinkFixture() {
        Node.Number = 2;
        LinkOpen(Node);
    }
    ~LinkFixture() { LinkClose(Node); }
    // Hands the bytes over in reads of at most chunk bytes and merges what each read reports, so a
    // test sees one result however the stream was cut. Flags add up, events keep their order and
    // the last non-empty message wins. chunk must be above zero or the loop never ends. Feeding
    // goes on even after a read reports Broken.
    NodeChanges Feed(const std::string& bytes, size_t chunk) {
        NodeChanges all;
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            std::string reply;
            // The last read is cut to what is left: 10 bytes with a chunk of 7 arrive as 7 and 3.
            // The reply is dropped, as these tests look only at the state of the node.
            NodeChanges c = LinkReceive(Node, bytes.data() + at, std::min(chunk, bytes.size() - at), reply);
            all.Screen |= c.Screen;
            all.Status |= c.Status;
            all.Ended |= c.Ended;
            all.Broken |= c.Broken;
            if (!c.Message.empty()) all.Message = c.Message;
            all.Events.insert(all.Events.end(), c.Events.begin(), c.Events.end());
        }
        return all;
    }
};

ConsoleStatus HoldingStatus() {
    ConsoleStatus status{};
    status.Node = 2;
    status.Activity = NodeActivity::HoldingWaiting;
    status.TimeLeft = 3540;
    // The activity began 75 seconds ago by the real clock. Tests therefore expect a wait of at
    // least 75 seconds, not exactly 75, since a second may pass before they look.
    status.ActivitySince = static_cast<int64_t>(std::time(nullptr)) - 75;
    status.Program = "warden";
    status.Caller = "Bob Caller";
    return status;
}

// A full picture is followed by a frame holding only its differences, so the node must apply the
// second to the first. The cell at column 19 comes from the full picture, and the one at column 50
// and the cursor row from the differences; all three must be there at the end.
TEST(PanelLink, KeepsTheScreenAndStatusOfAWatchInAnyCutOfTheStream) {
    ConsoleScreen first{};
    first.Mode = 3;
    for (uint16_t& cell : first.Cells)
        cell = 0x0720;
    first.Cells[11 * 80 + 19] = Cell('W', 0x05);
    ConsoleScreen second = first;
    second.Cells[11 * 80 + 50] = Cell('H', 0x8E);
    second.CursorRow = 19;
    std::string stream;
    EncodeRole(stream, ConsoleRole::Watcher);
    EncodeStatus(stream, HoldingStatus());
    EncodeScreen(stream, first);
    EncodeChanges(stream, &first, second);
    // One byte at a time splits every frame inside its header as well, seven bytes cuts at
    // shifting places, and the full size delivers several frames in one read.
    for (size_t chunk : {size_t{1}, size_t{7}, stream.size()}) {
        LinkFixture link;
        NodeChanges changes = link.Feed(stream, chunk);
        EXPECT_TRUE(changes.Screen && changes.Status && !changes.Broken) << chunk;
        EXPECT_EQ(link.Node.Screen.Cells[11 * 80 + 19], Cell('W', 0x05)) << chunk;
        EXPECT_EQ(link.Node.Screen.Cells[11 * 80 + 50], Cell('H', 0x8E)) << chunk;
        EXPECT_EQ(link.Node.Screen.CursorRow, 19) << chunk;
        EXPECT_EQ(link.Node.Status.Caller, "Bob Caller");
        EXPECT_EQ(link.Node.Status.Doing, "holding");
        EXPECT_EQ(link.Node.Status.SecondsLeft, 3540);
        EXPECT_GE(link.Node.Status.WaitingSeconds, 75);
        EXPECT_TRUE(link.Node.Status.Holder.empty());
        // The stream gave the Watcher role, so the keyboard is not the panel's. Only the Holder
        // role changes this, as a later test shows.
        EXPECT_FALSE(link.Node.Status.HeldByPanel);
    }
}

// A caller waits for the sysop on the holding screen and at a pause prompt, for as long as the Status says; the
// page reads a page of the sysop from the Status's flags.
// A picture the same as the one the panel has changes nothing for the browsers; the first one always counts, even
// when it is as blank as the screen the panel starts from.
TEST(PanelLink, OnlyAPictureThatDiffersIsAChangeOfTheScreen) {
    ConsoleScreen blank{};
    blank.Mode = 3;
    for (uint16_t& cell : blank.Cells)
        cell = 0x0720;
    blank.CursorVisible = true;
    ConsoleScreen moved = blank;
    // Only the cursor differs here, so a comparison of cells alone would miss it.
    moved.CursorColumn = 5;
    ConsoleScreen written = blank;
    // Offset 1999 is the last cell of the screen, which catches a comparison that stops short of
    // the end.
    written.Cells[24 * 80 + 79] = Cell('Z', 0x1F);
    struct Case {
        const char* Name;
        const ConsoleScreen& Next;
        bool Changed;
    } cases[] = {
        {"the same picture again", blank, false},
        {"the cursor moved", moved, true},
        {"the last cell written", written, true},
    };
    for (const Case& c : cases) {
        LinkFixture link;
        std::string first;
        EncodeRole(first, ConsoleRole::Watcher);
        EncodeStatus(first, HoldingStatus());
        EncodeScreen(first, blank);
        // The opening picture is sent to a new link and must count as a change, because the node
        // has had no picture from the door before it.
        EXPECT_TRUE(link.Feed(first, first.size()).Screen) << c.Name;
        std::string next;
        EncodeScreen(next, c.Next);
        EXPECT_EQ(link.Feed(next, next.size()).Screen, c.Changed) << c.Name;
        EXPECT_EQ(link.Node.Screen.CursorColumn, c.Next.CursorColumn) << c.Name;
        EXPECT_EQ(link.Node.Screen.Cells[24 * 80 + 79], c.Next.Cells[24 * 80 + 79]) << c.Name;
    }
}

// Waiting follows from the activity alone and paging from the ChatRequested flag alone, so a
// caller who is doing something else can have paged without waiting.
TEST(PanelLink, ACallerWaitsOnTheHoldingScreenAndAtAPausePromptAndMayHavePaged) {
    struct Case {
        NodeActivity Activity;
        uint8_t Flags;
        const char* Doing;
        bool Waits, Paged;
    } cases[] = {
        {NodeActivity::HoldingWaiting, 0, "holding", true, false},
        {NodeActivity::PausePrompt, 0, "pause", true, false},
        {NodeActivity::PausePrompt, StatusFlag::ChatRequested, "pause", true, true},
        {NodeActivity::Other, StatusFlag::ChatRequested, "other", false, true},
        {NodeActivity::Chat, 0, "chat", false, false},
        {NodeActivity::WaitingForCaller, 0, "waiting", false, false},
    };
    for (const Case& c : cases) {
        // Every case keeps the start time of 75 seconds ago. A WaitingSeconds of -1 thus comes
        // from the kind of activity and not from a missing time.
        ConsoleStatus status = HoldingStatus();
        status.Activity = c.Activity;
        status.Flags = c.Flags;
        std::string stream;
        EncodeStatus(stream, status);
        LinkFixture link;
        link.Feed(stream, stream.size());
        EXPECT_EQ(link.Node.Status.Doing, c.Doing);
        if (c.Waits)
            EXPECT_GE(link.Node.Status.WaitingSeconds, 75) << c.Doing;
        else
            EXPECT_EQ(link.Node.Status.WaitingSeconds, -1) << c.Doing;
        EXPECT_EQ(link.Node.Status.Paged, c.Paged) << c.Doing;
    }
}

// Every event of the door reaches the pages, in order, whatever its kind: its name, whether it calls for the sysop
// and its text come from the table of event kinds.
TEST(PanelLink, EveryEventOfTheDoorGoesOnToThePages) {
    std::string stream;
    EncodeStatus(stream, HoldingStatus());
    std::vector<ConsoleEventKind> sent;
    // The events are taken from the table itself, so a kind added there is covered without
    // touching this test.
    for (const NodeEventRow& row : NodeEventRows()) {
        EncodeEvent(stream, ConsoleEvent{row.Kind, 2, 0, 1700000000, "Bob Caller", "local"});
        sent.push_back(row.Kind);
    }
    for (size_t chunk : {stream.size(), size_t{1}}) {
        LinkFixture link;
        NodeChanges changes = link.Feed(stream, chunk);
        std::vector<ConsoleEventKind> passed;
        for (const ConsoleEvent& e : changes.Events)
            passed.push_back(e.Kind);
        EXPECT_EQ(passed, sent) << "read " << chunk << " bytes at a time";
    }
    ConsoleEvent paged{ConsoleEventKind::CallerPaged, 2, 0, 1700000000, "Bob Caller", "local"};
    // The message is parsed before it is compared, so the order of its members and its spacing do
    // not matter, but an extra or missing member fails.
    Json message = Json::parse(EventMessage(2, paged));
    EXPECT_EQ(message, (Json{{"t", "event"},
                             {"n", 2},
                             {"event", "paged"},
                             {"summons", true},
                             {"text", "paged the sysop"},
                             {"caller", "Bob Caller"},
                             {"time", 1700000000},
                             {"exit", 0}}));
}

TEST(PanelLink, TheKeyboardsHolderAndTheEnd) {
    LinkFixture link;
    ConsoleStatus held = HoldingStatus();
    held.Flags = StatusFlag::Held;
    held.HolderUser = "sysop";
    held.HolderLabel = "warden-console on /dev/pts/3";
    std::string stream;
    EncodeStatus(stream, held);
    link.Feed(stream, stream.size());
    // The holder is shown as the label followed by the user in brackets. HoldingStatus leaves the
    // Held flag unset, and there the same field stays empty.
    EXPECT_EQ(link.Node.Status.Holder, "warden-console on /dev/pts/3 (sysop)");

    // The buffer is emptied so that only new frames are fed. The link keeps its state from one
    // Feed to the next, as it would over one connection.
    stream.clear();
    EncodeRole(stream, ConsoleRole::Holder);
    EncodeNotice(stream, "you hold the keyboard");
    NodeChanges changes = link.Feed(stream, stream.size());
    EXPECT_TRUE(link.Node.Status.HeldByPanel);
    EXPECT_EQ(changes.Message, "you hold the keyboard");

    stream.clear();
    EncodeEnd(stream, 0);
    changes = link.Feed(stream, stream.size());
    EXPECT_TRUE(changes.Ended);
    EXPECT_TRUE(link.Node.Status.Ended);
    EXPECT_EQ(link.Node.Status.ExitCode, 0);
}

// Each string is built with its length given, because the bytes contain zeros and a plain C string
// would end at the first one.
TEST(PanelLink, AStreamThatIsNotTheProtocolBreaksTheLink) {
    struct Case {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"UnknownType", std::string("\x7F\x00\x00", 3)},
        {"AConsolesFrame", std::string("\x02\x02\x00\x20\x39", 5)},
        {"RoleOutOfRange", std::string("\x81\x01\x00\x09", 4)},
        {"ScreenOfTheWrongSize", std::string("\x83\x02\x00\x03\x00", 5)},
    };
    for (const Case& c : cases) {
        LinkFixture link;
        EXPECT_TRUE(link.Feed(c.Bytes, c.Bytes.size()).Broken) << c.Name;
    }
}

TEST(PanelLink, KeysAndKeyboardRequestsAreTheConsolesFrames) {
    PanelNode node;
    std::string expected;
    // A key travels as one word with the scan code in the high byte: 59 is 0x3B, so F1 without a
    // character becomes 0x3B00.
    EncodeKey(expected, 0x3B00);
    EXPECT_EQ(LinkKey(node, MappedKey{KeyAction::Key, 0, 59, 1}), expected);
    expected.clear();
    EncodeEmpty(expected, ConsoleMessage::CtrlBreak);
    EXPECT_EQ(LinkKey(node, MappedKey{KeyAction::CtrlBreak, 0, 0, 1}), expected);
    // A key with no PC counterpart gives an empty string, so there is no frame to send for it.
    EXPECT_EQ(LinkKey(node, MappedKey{KeyAction::None, 0, 0, 1}), "");
    expected.clear();
    EncodeEmpty(expected, ConsoleMessage::Take);
    EXPECT_EQ(LinkTakeKeyboard(node), expected);
}

} // namespace
