// warden-replay-screen: the cells of a caller's screen after a recorded stream, for warden-replay to print or draw.
//
//   warden-replay-screen [--utf8] [--until TEXT] FILE
//
// FILE is what a caller was sent: the kit's capture file (TWCAP<node>.CAP, code page 437) or any recording of a
// caller's line (--utf8 for a line that spoke UTF-8). It is played on a BBS caller's ANSI terminal of 80 x 25
// cells: code page 437 glyphs, sixteen colours, the cursor homed by ESC "[2J". With --until the play stops at the
// first moment the screen shows TEXT (UTF-8). The screen is printed as JSON: rows of [code point, foreground,
// background], the colours as ANSI colour numbers 0 to 15 (8 to 15 the bright ones).
#include "platform/lines/LineUtf8.h"
#include "sysop/replay/Vterm.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace {

constexpr int Rows = 25, Columns = 80;
constexpr int DefaultFore = 7, DefaultBack = 0, Bright = 8;
constexpr int UsageExitCode = 2, NotShownExitCode = 1;

bool Shows(const VtermScreen& screen, const std::string& text) {
    for (int row = 1; row <= Rows; ++row)
        if (screen.RowText(row).find(text) != std::string::npos) return true;
    return false;
}

// The colours as the caller's terminal shows them: bold makes a dark foreground bright, as on the PC.
nlohmann::json CellJson(const VtermCell& cell) {
    int fore = cell.Foreground < 0 ? DefaultFore : cell.Foreground;
    int back = cell.Background < 0 ? DefaultBack : cell.Background;
    if (cell.Bold && fore < Bright) fore += Bright;
    if (cell.Reverse) std::swap(fore, back);
    return nlohmann::json::array({static_cast<uint32_t>(cell.Character), fore, back});
}

int Usage() {
    std::fprintf(stderr, "usage: warden-replay-screen [--utf8] [--until TEXT] FILE\n");
    return UsageExitCode;
}

} // namespace

int main(int argc, char** argv) {
    bool utf8 = false;
    std::string until, path;
    // The kit's version, for warden-replay's --version: the script itself is not built.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%s\n", WARDEN_VERSION);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--utf8")
            utf8 = true;
        else if (arg == "--until" && i + 1 < argc)
            until = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && path.empty())
            path = argv[i];
        else
            return Usage();
    }
    if (path.empty()) return Usage();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "warden-replay-screen: cannot read %s\n", path.c_str());
        return UsageExitCode;
    }
    std::string stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    VtermScreen screen(Rows, Columns);
    screen.UseUtf8(true);
    // Played in pieces that end before each ESC, so that --until sees every state between two sequences.
    bool shown = until.empty();
    for (size_t at = 0; at < stream.size() && !(shown && !until.empty());) {
        size_t next = until.empty() ? stream.size() : stream.find('\x1B', at + 1);
        if (next == std::string::npos) next = stream.size();
        std::string piece;
        if (utf8)
            piece.assign(stream, at, next - at);
        else
            for (size_t k = at; k < next; ++k)
                Cp437ToUtf8(static_cast<uint8_t>(stream[k]), piece);
        screen.Feed(piece);
        at = next;
        if (!until.empty()) shown = Shows(screen, until);
    }

    nlohmann::json rows = nlohmann::json::array();
    for (int row = 1; row <= Rows; ++row) {
        nlohmann::json cells = nlohmann::json::array();
        for (int column = 1; column <= Columns; ++column)
            cells.push_back(CellJson(screen.Cell(row, column)));
        rows.push_back(cells);
    }
    std::printf("%s\n", nlohmann::json{{"rows", rows}, {"shown", shown}}.dump().c_str());
    if (!shown) {
        std::fprintf(stderr, "warden-replay-screen: the screen never showed \"%s\"\n", until.c_str());
        return NotShownExitCode;
    }
    return 0;
}
