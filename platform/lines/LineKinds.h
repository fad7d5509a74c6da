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
#include <poll.h>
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
class ScriptedLine;

// The serial hardware's wait on the host while a line waits for its caller: blocks in poll() on every host
// source and on extra (when given) for at most timeoutMs (-1: no limit), then services the sources; poll()'s
// result, with errno.
using HostWait = int (*)(pollfd* extra, int timeoutMs);

// The exit code of a line that cannot be brought up for the host's error cause (said in the sysop's log when it is
// the runtime's error 4, too many open files).
int LineCannotComeUpCode(int cause);

// A line that the door waits on for its caller before it starts: a listener until it has answered its caller, a
// pty until a caller's program first opens its slave.
class CallerWait {
  public:
    virtual ~CallerWait() = default;
    // The line as the node's status names it while it waits: "listen 127.0.0.1:2323", "pty /dev/pts/3".
    virtual std::string Where() const = 0;
    // Waits for the caller of COM port com, saying so in the sysop's log: the exit code the program is to end
    // with, or -1 when the door starts (a pty's door also without a caller, once its wait is over).
    virtual int Await(int com, HostWait wait) = 0;
};

// A line just opened for a COM port, with what the serial hardware waits on or hands to tests.
struct OpenedLine {
    std::unique_ptr<StreamLine> Line;   // null when the line cannot be opened, the reason in the opener's error
    std::unique_ptr<CallerWait> Caller; // the wait for its caller, for a line that has one
    ScriptedLine* Scripted = nullptr;   // the test bench's line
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
