// Assembles a man page's scdoc source from man/<page>.scd and the lists that come from the system's tables: a
// line that is a marker alone ({{line-kinds}}) becomes a list of entries, a marker inside a line a run of words.
//
//   warden-man-lists SOURCE OUTPUT
//
// A new row of a table documents itself; an unknown marker fails the build.
#include "door/BbsDropFiles.h"
#include "door/NodeFields.h"
#include "platform/core/Exit.h"
#include "platform/core/NodeEvents.h"
#include "platform/dos/Dos.h"
#include "platform/lines/LineKinds.h"
#include "platform/lines/LineSettings.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Plain text as scdoc shows it literally: its backslashes, asterisks and underscores escaped.
std::string Literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '*' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

// A usage such as listen:[ADDRESS:]PORT: the words to type in bold, the placeholders (capitals) in italics.
std::string Usage(std::string_view usage) {
    std::string out;
    size_t i = 0;
    while (i < usage.size()) {
        char c = usage[i];
        if (c == '[' || c == ']' || c == '|') {
            out += c;
            ++i;
            continue;
        }
        bool placeholder = c >= 'A' && c <= 'Z';
        size_t end = i;
        while (end < usage.size() && usage[end] != '[' && usage[end] != ']' && usage[end] != '|' &&
               ((usage[end] >= 'A' && usage[end] <= 'Z') || usage[end] == '_') == placeholder)
            ++end;
        std::string_view run = usage.substr(i, end - i);
        out += placeholder ? "_" + std::string(run) + "_" : "*" + Literal(run) + "*";
        i = end;
    }
    return out;
}

// A file-name pattern of a drop file, its lowercase n the placeholder: *DORINFO*<_n_>*.DEF*.
std::string Pattern(std::string_view pattern) {
    std::string out, run;
    for (char c : pattern) {
        if (c != 'n') {
            run += c;
            continue;
        }
        if (!run.empty()) out += "*" + Literal(run) + "*";
        run.clear();
        out += "<_n_>";
    }
    if (!run.empty()) out += "*" + Literal(run) + "*";
    return out;
}

// An entry of a list: its head, then its text indented by a tab on every line.
void Entry(std::string& out, const std::string& head, std::string_view text) {
    if (!out.empty()) out += "\n";
    out += head + "\n";
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);)
        out += "\t" + line + "\n";
}

std::string Joined(const std::vector<std::string>& words, std::string_view last) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? std::string(last) : std::string(", ");
        out += words[i];
    }
    return out;
}

// The console's events as warden-console events names them, each with what it tells of the caller; summoning:
// only those that call for the sysop, the ones notify runs its program for.
std::string EventKinds(bool summoning) {
    std::vector<std::string> kinds;
    for (const NodeEventRow& row : NodeEventRows()) {
        if (summoning && !row.Summons) continue;
        std::string kind = "*" + std::string(row.Name) + "*";
        if (!summoning) kind += " (the caller " + std::string(row.Text) + ")";
        kinds.push_back(kind);
    }
    return Joined(kinds, " and ");
}

std::string LineKinds() {
    std::string out;
    for (const LineKindRow& row : LineKindRows())
        if (!row.TestsOnly) Entry(out, Usage(LineKindUsage(row)), row.Meaning);
    return out;
}

// The kinds that may speak telnet, as the options' meanings name them: *listen*, *connect* and *fd*.
std::string TelnetKinds() {
    std::vector<std::string> names;
    for (const LineKindRow& row : LineKindRows())
        if (row.Telnet && !row.TestsOnly) names.push_back("*" + std::string(row.Name) + "*");
    return Joined(names, " and ");
}

// The COM ports' standard addresses or IRQs: COM1 3F8h, COM2 2F8h, ...
std::string StandardPorts(bool irqs) {
    std::vector<std::string> ports;
    for (int com = 1; com <= ComPortCount; ++com) {
        char text[32];
        if (irqs)
            std::snprintf(text, sizeof text, "COM%d %u", com, static_cast<unsigned>(StandardComIrq(com)));
        else
            std::snprintf(text, sizeof text, "COM%d %Xh", com, static_cast<unsigned>(StandardComBase(com)));
        ports.push_back(text);
    }
    return Joined(ports, ", ");
}

std::string LineOptions() {
    const struct {
        std::string_view Name;
        std::string Text;
    } words[] = {
        {"{{telnet-kinds}}", TelnetKinds()},
        {"{{standard-bases}}", StandardPorts(false)},
        {"{{standard-irqs}}", StandardPorts(true)},
    };
    std::string out;
    for (const LineOptionRow& row : LineOptionRows()) {
        std::string meaning(row.Meaning);
        for (const auto& w : words)
            if (size_t at = meaning.find(w.Name); at != std::string::npos) meaning.replace(at, w.Name.size(), w.Text);
        Entry(out, Usage(LineOptionUsage(row)), meaning);
    }
    return out;
}

std::string LineKindNames() {
    std::vector<std::string> names;
    for (const LineKindRow& row : LineKindRows())
        if (!row.TestsOnly)
            names.push_back("*" + std::string(row.Name) +
                            (row.Args == LineArgs::None || row.Args == LineArgs::OptionalPath ? "" : ":") + "*");
    return Joined(names, ", ");
}

std::string DropFormatList() {
    std::string out;
    for (const DropFormatRow& row : DropFormats()) {
        std::string head = "*" + Literal(row.Name) + "*";
        if (std::string_view(row.Pattern) != row.Name) head += " (" + Pattern(row.Pattern) + ")";
        Entry(out, head, row.Meaning);
    }
    return out;
}

std::string DropFormatNames() {
    std::vector<std::string> names;
    for (const DropFormatRow& row : DropFormats())
        names.push_back("*" + Literal(row.Name) + "*");
    return Joined(names, " or ");
}

std::string TypeOf(const NodeField& field) {
    switch (field.Type) {
    case FieldType::Byte: return "0 to 255";
    case FieldType::Flag: return field.ZeroOrOne ? "0 or 1" : "0 off, any other value on";
    case FieldType::Int32: return "a whole number";
    case FieldType::Double: return "a number";
    case FieldType::Text: return "text, at most " + std::to_string(field.Capacity) + " characters";
    }
    return "";
}

// Each field with its offset, type and default; a run of fields that one row explains (MacroText1 to 20) is one
// entry.
std::string Fields(NodeRecordKind kind) {
    std::string out;
    std::span<const NodeField> fields = FieldsOf(kind);
    for (size_t i = 0; i < fields.size(); ++i) {
        const NodeField& field = fields[i];
        if (!field.Meaning) continue;
        size_t last = i;
        while (last + 1 < fields.size() && !fields[last + 1].Meaning)
            ++last;
        std::string head = "*" + std::string(field.Name) + "*";
        if (last != i) head += " to *" + std::string(fields[last].Name) + "*";
        std::string facts = "byte " + std::to_string(field.Offset) + ", " + TypeOf(field);
        if (*field.Default) facts += ", default " + Literal(field.Default);
        Entry(out, head + " (" + facts + ")", Literal(field.Meaning));
    }
    return out;
}

std::string Defaults(NodeRecordKind kind) {
    std::vector<std::string> set;
    for (const NodeField& field : FieldsOf(kind))
        if (*field.Default) set.push_back(std::string(field.Name) + "=" + Literal(field.Default));
    std::string words;
    for (const std::string& word : set)
        words += (words.empty() ? "" : " ") + word;
    return "*" + words + "*";
}

std::string FileErrorCodes() {
    std::vector<std::string> codes;
    for (const RuntimeErrorName& e : RuntimeErrorNames())
        codes.push_back("*" + std::to_string(e.Error) + "*");
    return Joined(codes, ", ");
}

std::string FileErrorNames() {
    std::vector<std::string> names;
    for (const RuntimeErrorName& e : RuntimeErrorNames())
        names.push_back(e.Text);
    return Joined(names, ", ");
}

struct Marker {
    std::string_view Name;
    std::string (*Text)();
};
const Marker Markers[] = {
    {"line-kinds", LineKinds},
    {"line-kind-names", LineKindNames},
    {"line-options", LineOptions},
    {"drop-formats", DropFormatList},
    {"drop-format-names", DropFormatNames},
    {"event-kinds", [] { return EventKinds(false); }},
    {"summoning-events", [] { return EventKinds(true); }},
    {"drop-name-lines", [] { return DropNameLines(false); }},
    {"drop-alias-lines", [] { return DropNameLines(true); }},
    {"config-fields", [] { return Fields(NodeRecordKind::Config); }},
    {"drop-fields", [] { return Fields(NodeRecordKind::Drop); }},
    {"config-defaults", [] { return Defaults(NodeRecordKind::Config); }},
    {"drop-defaults", [] { return Defaults(NodeRecordKind::Drop); }},
    {"bad-setting-code", [] { return "*" + std::to_string(BadSettingExitCode) + "*"; }},
    {"signal-code", [] { return "*" + std::to_string(SignalExitCode) + "*"; }},
    {"file-error-codes", FileErrorCodes},
    {"file-error-names", FileErrorNames},
};

// The line with each {{marker}} replaced; false, with the marker's name, for one that is not known.
bool Expand(const std::string& line, std::string& out, std::string& unknown) {
    size_t at = 0;
    for (;;) {
        size_t open = line.find("{{", at);
        size_t close = open == std::string::npos ? open : line.find("}}", open + 2);
        if (close == std::string::npos) {
            out += line.substr(at);
            return true;
        }
        std::string_view name = std::string_view(line).substr(open + 2, close - open - 2);
        const Marker* marker = nullptr;
        for (const Marker& m : Markers)
            if (m.Name == name) marker = &m;
        if (!marker) {
            unknown = std::string(name);
            return false;
        }
        out += line.substr(at, open - at);
        std::string text = marker->Text();
        // A list stands for the whole line, without the line end of its last entry.
        if (open == 0 && close + 2 == line.size() && !text.empty() && text.back() == '\n') text.pop_back();
        out += text;
        at = close + 2;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: warden-man-lists SOURCE OUTPUT\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "warden-man-lists: %s cannot be read\n", argv[1]);
        return 1;
    }
    std::string page;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::string unknown;
        if (!Expand(line, page, unknown)) {
            std::fprintf(stderr, "%s:%d: no list is called {{%s}}\n", argv[1], number, unknown.c_str());
            return 1;
        }
        page += "\n";
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page;
    out.close();
    if (!out) {
        std::fprintf(stderr, "warden-man-lists: %s cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
