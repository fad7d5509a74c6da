/*
 * Keeps one constant table with a row for each kind of line and answers questions about it: by
 * name for the settings parser, by enum value as a plain index, and as text for usage and error
 * messages. The lookups return pointers and references into the table, which has static storage,
 * so a caller may keep them. No line is opened here; a caller does that through the row's Open.
 */
#include "platform/lines/LineKinds.h"

namespace {

constexpr LineKindRow Rows[] = {
    {LineKind::Listen, "listen", LineArgs::Endpoint, "[ADDRESS:]PORT", "", true, false,
     "Answers one caller on a TCP port (127.0.0.1 unless an address is given; an IPv6 address in brackets). The\n"
     "door waits for the caller before it starts.",
     OpenListenLine},
    {LineKind::Connect, "connect", LineArgs::HostEndpoint, "HOST:PORT", "connect needs HOST:PORT", true, false,
     "Dials out to a TCP port and starts once it is answered.", OpenConnectLine},
    {LineKind::Pty, "pty", LineArgs::OptionalPath, "LINK", "pty: an empty link name", false, false,
     "A new pty; its slave's name goes to standard error and _LINK_, if given, becomes a symbolic link to it. The\n"
     "door waits until a caller's program first opens the slave (with *wait=*, at most that long).",
     OpenPtyLine},
    {LineKind::Fd, "fd", LineArgs::Descriptor, "N", "fd needs a descriptor number, as in fd:3", true, false,
     "A descriptor inherited from the BBS: a connected socket, or *fd:0* for standard input and output (inetd,\n"
     "a systemd socket with *Accept=yes*, a BBS's pty). A terminal (the pty a BBS bridges to its caller) is put\n"
     "in raw mode while the door runs and given back in its own modes at every end; a terminal that is the\n"
     "caller's line is never the sysop's screen: the door runs headless on it.",
     OpenDescriptorLine},
    {LineKind::Tty, "tty", LineArgs::Path, "DEVICE", "tty needs a device, as in tty:/dev/ttyS0", false, false,
     "A real serial port, such as */dev/ttyS0*, with its modem lines.", OpenTtyLine},
    {LineKind::Scripted, "scripted", LineArgs::None, "", "scripted takes no arguments", true, true,
     "A line driven by the test bench.", OpenScriptedLine},
};

// LineKindOf uses the enum value as an index, so a row out of place would hand out another kind's
// rule and opener. The build stops on that instead.
static_assert(
    [] {
        for (size_t i = 0; i < std::size(Rows); ++i)
            if (static_cast<size_t>(Rows[i].Kind) != i) return false;
        return true;
    }(),
    "the rows in the order of LineKind");

} // namespace

std::span<const LineKindRow> LineKindRows() {
    return Rows;
}

// The match is exact and case-sensitive. Kinds for the test bench are found too, though
// LineKindNames leaves them out.
const LineKindRow* FindLineKind(std::string_view name) {
    for (const LineKindRow& row : Rows)
        if (row.Name == name) return &row;
    return nullptr;
}

const LineKindRow& LineKindOf(LineKind kind) {
    return Rows[static_cast<size_t>(kind)];
}

std::string LineKindUsage(const LineKindRow& row) {
    std::string usage(row.Name);
    if (row.Args == LineArgs::None) return usage;
    // The colon stands inside the brackets because it goes with the argument: "pty" is accepted
    // alone, "pty:" is refused.
    if (row.Args == LineArgs::OptionalPath) return usage + "[:" + std::string(row.ArgsUsage) + "]";
    return usage + ":" + std::string(row.ArgsUsage);
}

std::string LineKindNames(std::string_view last, bool (*filter)(const LineKindRow&)) {
    std::string names;
    const LineKindRow* held = nullptr; // the name not yet written: the last one takes last before it
    // Holding one name back lets the loop write commas without knowing which row will be the last
    // to pass. With the Telnet filter, listen and connect are written in the loop and fd after it.
    // A single match comes out without a separator, and no match gives an empty string.
    for (const LineKindRow& row : Rows) {
        if (row.TestsOnly || (filter && !filter(row))) continue;
        if (held) names += (names.empty() ? "" : ", ") + std::string(held->Name);
        held = &row;
    }
    if (held) names += (names.empty() ? std::string{} : std::string(last)) + std::string(held->Name);
    return names;
}
