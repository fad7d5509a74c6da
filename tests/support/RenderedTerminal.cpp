/*
 * Renders what a PtyProcess has collected onto a VtermScreen, so that tests can look for text
 * where a user would see it. From is where rendering begins and Fed how much of the output the
 * screen has taken; Catch feeds just the part behind Fed. WaitFor runs Catch at every look at the
 * output, while RenderUpTo starts again on a blank screen.
 */
#include "tests/support/RenderedTerminal.h"

#include <string_view>

namespace {

constexpr int Height = 25;
constexpr int Width = 80;

} // namespace

RenderedTerminal::RenderedTerminal(PtyProcess& program, int waitMs)
    : Program(program), WaitMs(waitMs), Rendered(std::make_unique<VtermScreen>(Height, Width)) {}

void RenderedTerminal::Catch() {
    // An empty Start is found at 0, so rendering then begins with the first byte.
    if (From == std::string::npos) {
        From = Program.Output.find(Start);
        if (From == std::string::npos) return;
        Fed = From;
    }
    Rendered->Feed(std::string_view(Program.Output).substr(Fed));
    Fed = Program.Output.size();
}

void RenderedTerminal::RenderUpTo(size_t end) {
    Rendered = std::make_unique<VtermScreen>(Height, Width);
    From = Program.Output.find(Start);
    if (From == std::string::npos || From > end) {
        Fed = 0;
        return;
    }
    Rendered->Feed(std::string_view(Program.Output).substr(From, end - From));
    Fed = end;
}

bool RenderedTerminal::Shows(const std::string& text) const {
    for (int row = 1; row <= Height; ++row)
        if (Rendered->RowText(row).find(text) != std::string::npos) return true;
    return false;
}

bool RenderedTerminal::WaitFor(const std::string& text, int timeoutMs) {
    return WaitFor([&text](RenderedTerminal& terminal) { return terminal.Shows(text); }, timeoutMs);
}

bool RenderedTerminal::WaitFor(const std::function<bool(RenderedTerminal&)>& shown, int timeoutMs) {
    return Program.ReadUntil(
        [&](const std::string&) {
            Catch();
            return shown(*this);
        },
        timeoutMs);
}

std::string RenderedTerminal::Columns(int row, int first, int last) const {
    // Columns count from 1: first 3 and last 5 become substr(2, 3).
    return Rendered->RowText(row).substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

std::string RenderedTerminal::Dump() const {
    std::string text;
    for (int row = 1; row <= Height; ++row)
        text += Rendered->RowText(row) + "\n";
    return text;
}
