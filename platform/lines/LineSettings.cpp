/*
 * Turns the text of one COM port's setting, such as "listen:2323,telnet,irq=5", into a ComSetting,
 * or refuses it with a sentence for the sysop. The text is cut at its commas: the first piece
 * names the kind of line and its arguments, checked by the rule in that kind's row, and each later
 * piece is looked up in a table of options whose function checks and stores the value. Rules that
 * join an option to a kind are checked last, once everything has been read. Nothing is opened or
 * touched on the host.
 */
#include "platform/lines/LineSettings.h"

#include "platform/core/Uart8250.h"

#include <charconv>

namespace {

// StandardComBase and StandardComIrq check com against ComPortCount and then index the UartRegs
// tables, so the two counts must agree.
static_assert(ComPortCount == UartRegs::ComPorts::Count, "a setting for each of the PC's COM ports");

// Ports below 100h belong to the system board (the interrupt controllers among them); a UART's eight registers
// start on a multiple of eight.
constexpr unsigned LowestBase = 0x100, HighestBase = 0xFFF8, BaseAlign = 8;
// IRQ 0 is the timer and IRQ 2 the cascade from the secondary controller.
constexpr unsigned TimerIrq = 0, CascadeIrq = 2, HighestIrq = 15;
// A day: longer than any caller would be waited for.
constexpr unsigned MaxWaitSeconds = 86400;

struct TypeName {
    std::string_view Name;
    UartType Type;
};
// Serves both directions: ApplyType goes from name to type, UartTypeName from type to name. The
// order is also the order in the error text.
constexpr TypeName Types[] = {
    {"8250b", UartType::Uart8250B},
    {"16450", UartType::Uart16450},
    {"16550", UartType::Uart16550},
    {"16550a", UartType::Uart16550A},
};

// Succeeds only when the whole text is a number: from_chars stops at the first character it cannot
// use, so "23x" leaves end short of the text's end and is refused. Signs and spaces are refused as
// well, and a number too big for unsigned comes back as an error in ec. In base 16 the 0x prefix
// is required, and it is removed first because from_chars does not take one.
bool ParseNumber(std::string_view text, unsigned& value, int base = 10) {
    if (base == 16) {
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
            text.remove_prefix(2);
        else
            return false;
    }
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParsePort(std::string_view text, uint16_t& port, std::string& error) {
    unsigned value = 0;
    // The range is checked on the wide value, before the cast: 65537 would otherwise become port
    // 1.
    if (!ParseNumber(text, value) || value == 0 || value > 65535) {
        error = "bad TCP port \"" + std::string(text) + "\" (1 to 65535)";
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// The ADDRESS:PORT or HOST:PORT part; the port follows the last colon. Without a host, hostMissing is the
// refusal, or the address is 127.0.0.1 where hostMissing is empty.
bool ParseEndpoint(std::string_view args, std::string_view hostMissing, ComSetting& s, std::string& error) {
    // The last colon is the one that counts, because an IPv6 host has colons of its own:
    // "[::1]:2323" splits into "[::1]" and "2323". Without a colon the whole text is the port, as
    // in listen:2323.
    size_t colon = args.rfind(':');
    std::string_view host = colon == std::string_view::npos ? std::string_view{} : args.substr(0, colon);
    std::string_view port = colon == std::string_view::npos ? args : args.substr(colon + 1);
    // This comes before the default address is filled in, so "connect:2323" is refused instead of
    // dialling 127.0.0.1.
    if (!hostMissing.empty() && host.empty()) {
        error = std::string(hostMissing);
        return false;
    }
    // An IPv6 address is written in brackets (RFC 3986), as in [::1]:2323, so that its colons stand apart from the
    // port's.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A bracket left over here means that the pair did not enclose the host. "[::1]" without a
    // port ends up here: its last colon is inside the brackets, which makes the host "[:".
    if (host.find_first_of("[]") != std::string_view::npos) {
        error = "bad address \"" + std::string(host) + "\" (an IPv6 address goes in brackets, as in [::1]:2323)";
        return false;
    }
    s.Host = host.empty() ? "127.0.0.1" : std::string(host);
    return ParsePort(port, s.Port, error);
}

// The kind's arguments by its rule; false with the reason in error.
bool ParseArgs(const LineKindRow& kind, std::string_view args, bool hasArgs, ComSetting& s, std::string& error) {
    // hasArgs tells "pty" from "pty:", which both leave args empty.
    switch (kind.Args) {
    case LineArgs::Endpoint: return ParseEndpoint(args, "", s, error);
    case LineArgs::HostEndpoint: return ParseEndpoint(args, kind.BadArgs, s, error);
    case LineArgs::OptionalPath:
    case LineArgs::Path:
        // "pty" passes with an empty Path, meaning no link; "pty:" is refused, and so is "tty"
        // with or without the colon.
        if (args.empty() && (hasArgs || kind.Args == LineArgs::Path)) {
            error = std::string(kind.BadArgs);
            return false;
        }
        s.Path = std::string(args);
        return true;
    case LineArgs::Descriptor: {
        unsigned fd = 0;
        // Empty arguments fail in ParseNumber, so "fd" and "fd:" get the same refusal as "fd:x".
        if (!ParseNumber(args, fd) || fd > 1023) {
            error = std::string(kind.BadArgs);
            return false;
        }
        s.Fd = static_cast<int>(fd);
        return true;
    }
    case LineArgs::None:
        if (hasArgs) {
            error = std::string(kind.BadArgs);
            return false;
        }
        return true;
    }
    return false;
}

bool ApplyType(std::string_view value, ComSetting& s, std::string& error) {
    for (const TypeName& t : Types)
        if (t.Name == value) {
            s.Type = t.Type;
            return true;
        }
    // Builds "8250b, 16450, 16550 or 16550a" from the table, so a new row appears in the message
    // by itself.
    std::string names;
    for (size_t i = 0; i < std::size(Types); ++i)
        names += (i == 0 ? "" : i + 1 == std::size(Types) ? " or " : ", ") + std::string(Types[i].Name);
    error = "unknown UART type \"" + std::string(value) + "\" (" + names + ")";
    return false;
}

bool ApplyBase(std::string_view value, ComSetting& s, std::string& error) {
    unsigned base = 0;
    // For example 0x3F8 is 1016, or 127 times 8, and passes; 0x3FA is refused. The highest base
    // puts the eighth register at 0xFFFF, so the cast below loses nothing.
    if (!ParseNumber(value, base, 16) || base < LowestBase || base > HighestBase || base % BaseAlign != 0) {
        error = "bad base address \"" + std::string(value) + "\" (hexadecimal, as in base=0x3F8)";
        return false;
    }
    s.Base = static_cast<uint16_t>(base);
    return true;
}

bool ApplyIrq(std::string_view value, ComSetting& s, std::string& error) {
    unsigned irq = 0;
    if (!ParseNumber(value, irq) || irq == TimerIrq || irq == CascadeIrq || irq > HighestIrq) {
        error = "bad IRQ \"" + std::string(value) + "\" (1 or 3 to 15)";
        return false;
    }
    s.Irq = static_cast<uint8_t>(irq);
    return true;
}

// Zero is refused because WaitSeconds uses it for "not given": ParseComSetting tests for that, and
// the pty's wait then has no limit.
bool ApplyWait(std::string_view value, ComSetting& s, std::string& error) {
    unsigned seconds = 0;
    if (!ParseNumber(value, seconds) || seconds == 0 || seconds > MaxWaitSeconds) {
        error = "bad wait \"" + std::string(value) + "\" (seconds, 1 to " + std::to_string(MaxWaitSeconds) + ")";
        return false;
    }
    s.WaitSeconds = seconds;
    return true;
}

// An empty second field makes the option a plain flag; otherwise it is the usage text of a value
// that must be given. Each function returns whether it accepted the value, and the flags do so
// with the true they assign.
constexpr LineOptionRow Options[] = {
    {"telnet", "", "The line speaks telnet (option negotiation, IAC doubling); for {{telnet-kinds}}.",
     [](std::string_view, ComSetting& s, std::string&) { return s.Telnet = true; }},
    {"utf8", "",
     "The caller's terminal speaks UTF-8: code page 437 goes out as UTF-8 and UTF-8 comes in as code page 437.",
     [](std::string_view, ComSetting& s, std::string&) { return s.Utf8 = true; }},
    {"paced", "", "Bytes go out at the drop file's line speed, as a UART sends them.",
     [](std::string_view, ComSetting& s, std::string&) { return s.Paced = true; }},
    {"vt", "",
     "The caller's terminal is VT-style: each ESC [2J is followed by ESC [H. Without it, a *telnet* line asks the\n"
     "terminal type and takes *vt* by itself for the vt, xterm, linux, screen and tmux families, saying in the\n"
     "sysop's log what it chose.",
     [](std::string_view, ComSetting& s, std::string&) { return s.Vt = true; }},
    {"type", "8250b|16450|16550|16550a", "The UART (16550a unless given).", ApplyType},
    {"base", "ADDRESS",
     "The UART's address in hexadecimal (as *base=0x2E8*) where it differs from the standard one:\n"
     "{{standard-bases}}.",
     ApplyBase},
    {"irq", "IRQ", "The UART's IRQ where it differs from the standard one: {{standard-irqs}}.", ApplyIrq},
    {"wait", "SECONDS", "For *pty*: how long the door waits for the slave's first open.", ApplyWait},
};

bool ParseOption(std::string_view option, ComSetting& s, std::string& error) {
    size_t eq = option.find('=');
    // Without an equals sign eq is npos, and substr then takes the whole option as the name.
    std::string_view name = option.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : option.substr(eq + 1);
    bool hasValue = eq != std::string_view::npos;
    // Both the name and the presence of a value must fit, so "telnet=1" and a bare "irq" are
    // reported as unknown options. "irq=" does reach ApplyIrq, which refuses the empty number.
    for (const LineOptionRow& row : Options)
        if (row.Name == name && hasValue == !row.Value.empty()) return row.Apply(value, s, error);
    std::string names;
    for (const LineOptionRow& row : Options)
        names += (names.empty() ? "" : ", ") + std::string(row.Name) + (row.Value.empty() ? "" : "=");
    error = "unknown option \"" + std::string(option) + "\" (" + names + ")";
    return false;
}

} // namespace

// The view points at a literal in the table and stays valid; a type without a row gives an empty
// view.
std::string_view UartTypeName(UartType type) {
    for (const TypeName& t : Types)
        if (t.Type == type) return t.Name;
    return {};
}

std::span<const LineOptionRow> LineOptionRows() {
    return Options;
}

std::string LineOptionUsage(const LineOptionRow& row) {
    return row.Value.empty() ? std::string(row.Name) : std::string(row.Name) + "=" + std::string(row.Value);
}

// Ports count from 1 and the table from 0. A number outside the range gives 0, which ApplyBase
// would not accept as an address.
uint16_t StandardComBase(int com) {
    return com >= 1 && com <= ComPortCount ? UartRegs::ComPorts::Base[com - 1] : 0;
}

uint8_t StandardComIrq(int com) {
    return com >= 1 && com <= ComPortCount ? UartRegs::ComPorts::Irq[com - 1] : 0;
}

// Starts from a fresh ComSetting, so nothing of an earlier parse remains. On false, s may be
// partly filled and only error is meant to be used.
bool ParseComSetting(int com, std::string_view text, ComSetting& s, std::string& error) {
    s = ComSetting{};
    if (com < 1 || com > ComPortCount) {
        error = "there is no COM" + std::to_string(com);
        return false;
    }
    // The standard values go in before the options are read, so that base= and irq= can replace
    // them.
    s.Base = StandardComBase(com);
    s.Irq = StandardComIrq(com);
    // The kind and its arguments end at the first comma, so a path cannot contain one. It may
    // contain colons, since only the first colon of this piece separates the kind.
    size_t comma = text.find(',');
    std::string_view head = text.substr(0, comma);
    size_t colon = head.find(':');
    std::string_view kind = head.substr(0, colon);
    std::string_view args = colon == std::string_view::npos ? std::string_view{} : head.substr(colon + 1);
    const LineKindRow* row = FindLineKind(kind);
    if (!row) {
        error = "unknown line kind \"" + std::string(kind) + "\" (" + LineKindNames(" or ") + ")";
        return false;
    }
    s.Kind = row->Kind;
    if (!ParseArgs(*row, args, colon != std::string_view::npos, s, error)) return false;
    // Each round drops the text up to and including the last comma found, then reads up to the
    // next. An option given twice keeps its later value, and a trailing comma leaves an empty
    // option, which is refused as unknown.
    while (comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
        comma = text.find(',');
        if (!ParseOption(text.substr(0, comma), s, error)) return false;
    }
    // The two checks below wait until the loop is done because they need the final setting, not
    // one option alone.
    if (s.Telnet && !row->Telnet) {
        error =
            "telnet is for network lines (" + LineKindNames(", ", [](const LineKindRow& k) { return k.Telnet; }) + ")";
        return false;
    }
    if (s.WaitSeconds != 0 && s.Kind != LineKind::Pty) {
        error = "wait= is for pty lines";
        return false;
    }
    return true;
}
