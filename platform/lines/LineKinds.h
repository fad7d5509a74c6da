// The kinds of line a COM port can have, one row each: its name in a setting, the rule for its arguments, whether
// it may speak telnet, its usage and meaning as the sysop reads them, and how it opens. The settings parser, its
// error texts, the serial hardware, the fuzz target and the man page's list of kinds all come from the rows.
//
// A new kind is a value of LineKind, its opener declared below, its row in LineKinds.cpp and its opener in
// LineOpeners.cpp (with the line's own file where it is a new kind of host I/O).
#pragma once

#include "platform/lines/Line.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

enum class LineKind : uint8_t { Listen, Connect, Pty, Fd, Tty, Scripted };

// What a kind takes after its colon, and where ComSetting keeps it.
enum class LineArgs : uint8_t {
    Endpoint,     // [ADDRESS:]PORT into Host and Port, the address 127.0.0.1 unless given
    HostEndpoint, // HOST:PORT into Host and Port
    OptionalPath, // nothing, or a non-empty text into Path
    Descriptor,   // a descriptor number into Fd
    Path,         // a non-empty text into Path
    None,         // no colon at all
};

struct ComSetting;
class TcpLine;
class PtyLine;
class ScriptedLine;

// A line just opened for a COM port, with the kinds that the serial hardware waits on or hands to tests.
struct OpenedLine {
    std::unique_ptr<StreamLine> Line; // null when the line cannot be opened, the reason in the opener's error
    TcpLine* Listener = nullptr;      // a listener that answers its caller later
    PtyLine* Pty = nullptr;           // a pty whose slave nobody has opened yet
    ScriptedLine* Scripted = nullptr; // the test bench's line
};

struct LineKindRow {
    LineKind Kind;
    std::string_view Name;
    LineArgs Args;
    std::string_view ArgsUsage; // the arguments as the usage writes them, as in [ADDRESS:]PORT
    std::string_view BadArgs;   // the refusal of arguments the rule does not take (empty: the rule says why)
    bool Telnet;                // may speak telnet: a byte stream of a network
    bool TestsOnly;             // for the test bench: refused in DOOR_COMn and left out of every list of kinds
    std::string_view Meaning;   // for the man page, in its markup (*bold*, _italic_)
    OpenedLine (*Open)(int com, const ComSetting& setting, std::string& error);
};

std::span<const LineKindRow> LineKindRows();
// The row of the kind named so, or nullptr.
const LineKindRow* FindLineKind(std::string_view name);
const LineKindRow& LineKindOf(LineKind kind);
// The kind with its arguments, as in listen:[ADDRESS:]PORT or pty[:LINK].
std::string LineKindUsage(const LineKindRow& row);
// The names of the sysop's kinds that pass the filter (all of them without one), separated by ", " and, before
// the last, by last: "listen, connect, pty, fd or tty".
std::string LineKindNames(std::string_view last, bool (*filter)(const LineKindRow&) = nullptr);

// The openers of the kinds (LineOpeners.cpp).
OpenedLine OpenListenLine(int com, const ComSetting& setting, std::string& error);
OpenedLine OpenConnectLine(int com, const ComSetting& setting, std::string& error);
OpenedLine OpenPtyLine(int com, const ComSetting& setting, std::string& error);
OpenedLine OpenDescriptorLine(int com, const ComSetting& setting, std::string& error);
OpenedLine OpenTtyLine(int com, const ComSetting& setting, std::string& error);
OpenedLine OpenScriptedLine(int com, const ComSetting& setting, std::string& error);
