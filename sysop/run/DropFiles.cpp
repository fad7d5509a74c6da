/*
 * Turns the text of a BBS drop file into a BbsCall, or into a message naming the first line that
 * does not fit. SplitLines records where each line lies, a Reader fetches and checks lines by
 * their 1-based number, and one Read function for each format decides which lines matter and how
 * they fill the call. The Formats table ties a format to its name and its Read function, and
 * ParseDropFile runs the matching one. DoorSysWithTimeLeft uses the same line split to rewrite the
 * time in a DOOR.SYS text while copying the rest byte for byte.
 */
#include "sysop/run/DropFiles.h"

#include <charconv>
#include <limits>

namespace {

// A caller's time is kept in seconds in a signed 32-bit field; minutes beyond this would not fit.
constexpr int64_t MaxSeconds = std::numeric_limits<int32_t>::max();
// Rounded down to 35791394, so that minutes * 60 gives at most 2147483640 and still fits the
// signed 32-bit field.
constexpr int64_t MaxMinutes = MaxSeconds / 60;
constexpr int64_t MaxBaud = std::numeric_limits<int32_t>::max();
constexpr int MaxSecurity = 255;
constexpr int FirstNode = 1, LastNode = 255;
// COM port numbers as drop files write them: COM0 is local, and no PC BIOS names more than COM99.
constexpr int MaxComPort = 99;

// Changes ASCII letters only and ignores the locale, so bytes above 127 compare as they are.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// Takes blanks and tabs off both ends and returns a view into the same text, so the result lives
// no longer than its source.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The lines of one drop file as the readers see them, and the first fault found in them.
struct Reader {
    // A view of the caller's text, which must outlive the Reader; the positions in Lines index
    // into it.
    std::string_view File;
    std::vector<DropLine> Lines;
    std::string Error;

    // Returns true, with the fault recorded, when the file ends before this line. A line that is
    // there but empty is not missing. It has to be asked before At, which does not check its
    // index.
    bool Missing(int line, const char* what) {
        if (line <= static_cast<int>(Lines.size())) return false;
        Fail(line, std::string("missing; it holds ") + what);
        return true;
    }
    // Keeps only the first fault, so a later one cannot hide the cause. It returns false in every
    // case, which lets a reader fail with a single return statement.
    bool Fail(int line, const std::string& why) {
        if (Error.empty()) Error = "line " + std::to_string(line) + ": " + why;
        return false;
    }
    std::string_view At(int line) const {
        const DropLine& l = Lines[static_cast<size_t>(line - 1)];
        return File.substr(l.Start, l.Length);
    }

    // Accepts blanks around the number and one leading plus, but nothing after the digits: " +38 "
    // gives 38, while "38x" and an empty text are refused. A number outside the range is still
    // written to value, so value counts only when the result is true.
    bool Whole(std::string_view text, int64_t low, int64_t high, int64_t& value) const {
        text = Trim(text);
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && ec == std::errc{} && end == text.data() + text.size() && value >= low && value <= high;
    }
    // A whole number from low to high on the line.
    bool Number(int line, const char* what, int64_t low, int64_t high, int64_t& value) {
        if (Missing(line, what)) return false;
        if (Whole(At(line), low, high, value)) return true;
        return Fail(line, std::string(what) + " is not a whole number from " + std::to_string(low) + " to " +
                              std::to_string(high));
    }
    // A text of at most capacity bytes on the line, blanks around it taken off.
    bool Text(int line, const char* what, size_t capacity, std::string& value) {
        // An empty line passes and gives an empty text. The length is measured in bytes after
        // trimming, and value stays untouched on failure.
        if (Missing(line, what)) return false;
        std::string_view text = Trim(At(line));
        if (text.size() > capacity)
            return Fail(line, std::string(what) + " is " + std::to_string(text.size()) + " characters long; the door " +
                                  "takes at most " + std::to_string(capacity));
        value = std::string(text);
        return true;
    }
    // "COMn" with an optional ":"; n is 0 for local.
    bool ComPort(int line, bool colon, int& port) {
        const char* what = colon ? "the COM port (COM0: local, COM1: ...)" : "the COM port (COM0 local, COM1 ...)";
        if (Missing(line, what)) return false;
        std::string_view text = Trim(At(line));
        if (colon && !text.empty() && text.back() == ':') text.remove_suffix(1);
        int64_t n = 0;
        // At least four characters are needed, so a bare "COM" is refused. With colon set, "com1:"
        // loses its colon and gives 1; without it the number part would be "1:", which Whole
        // refuses.
        if (text.size() < 4 || !SameText(text.substr(0, 3), "COM") || !Whole(text.substr(3), 0, MaxComPort, n))
            return Fail(line, std::string(what) + " is not COM0 to COM" + std::to_string(MaxComPort));
        port = static_cast<int>(n);
        return true;
    }
    bool Node(int line, int& node) {
        int64_t n = 0;
        if (!Number(line, "the node number", FirstNode, LastNode, n)) return false;
        node = static_cast<int>(n);
        return true;
    }
    bool Security(int line, uint8_t& level) {
        int64_t n = 0;
        if (!Number(line, "the security level", 0, MaxSecurity, n)) return false;
        // The range check up to 255 is what keeps this narrowing from losing bits.
        level = static_cast<uint8_t>(n);
        return true;
    }
};

// Call this after BaudRate is set: for port 0 it clears the rate again, so a local caller ends
// with 0 whatever speed the file names.
void LocalOrSerial(BbsCall& call, int port) {
    call.Comm = port == 0 ? CommType::Local : CommType::Serial;
    call.Port = port;
    if (port == 0) call.BaudRate = 0;
}

bool ReadDoor32(Reader& r, BbsCall& call) {
    int64_t type = 0, handle = 0, baud = 0, minutes = 0, emulation = 0;
    if (!r.Number(1, "the comm type (0 local, 1 serial, 2 telnet)", 0, 2, type)) return false;
    if (!r.Number(2, "the comm or socket handle", 0, std::numeric_limits<int32_t>::max(), handle)) return false;
    if (!r.Number(3, "the baud rate", 0, MaxBaud, baud)) return false;
    if (!r.Text(6, "the user's real name", UserNameCapacity, call.UserName)) return false;
    if (!r.Text(7, "the user's handle", UserInfoCapacity, call.UserInfo2)) return false;
    if (!r.Security(8, call.SecurityLevel)) return false;
    if (!r.Number(9, "the minutes left", 0, MaxMinutes, minutes)) return false;
    if (!r.Number(10, "the emulation (0 ASCII, 1 ANSI and above)", 0, 255, emulation)) return false;
    if (!r.Node(11, call.Node)) return false;
    call.Comm = type == 0 ? CommType::Local : type == 1 ? CommType::Serial : CommType::Telnet;
    // The same line means different things by type: a COM port number for serial, a socket handle
    // for telnet, and nothing for local, where it is dropped.
    call.Port = type == 0 ? 0 : static_cast<int>(handle);
    // The number was read with the wide range a socket handle needs, so a serial port is narrowed
    // to 1 to 99 here, once the type is known.
    if (type == 1 && handle > MaxComPort) return r.Fail(2, "the COM port is not 1 to " + std::to_string(MaxComPort));
    if (type == 1 && handle == 0) return r.Fail(2, "a serial caller needs a COM port from 1");
    call.BaudRate = type == 0 ? 0 : static_cast<int32_t>(baud);
    call.SecondsLeft = static_cast<int32_t>(minutes * 60);
    call.Ansi = emulation >= 1;
    return true;
}

bool ReadDoorSys(Reader& r, BbsCall& call) {
    int port = 0;
    int64_t baud = 0, seconds = 0, minutes = 0;
    if (!r.ComPort(1, true, port)) return false;
    if (!r.Number(2, "the baud rate", 0, MaxBaud, baud)) return false;
    if (!r.Node(4, call.Node)) return false;
    if (!r.Text(10, "the user's full name", UserNameCapacity, call.UserName)) return false;
    if (!r.Text(11, "where the user calls from", UserInfoCapacity, call.UserInfo2)) return false;
    // Line 14, the password, is never read.
    if (!r.Security(15, call.SecurityLevel)) return false;
    if (!r.Number(18, "the seconds left", 0, MaxSeconds, seconds)) return false;
    if (!r.Number(19, "the minutes left", 0, MaxMinutes, minutes)) return false;
    if (r.Missing(20, "the graphics mode (GR or NG)")) return false;
    // RIP counts as ANSI and 7E as plain text; case does not matter, and another word is a fault
    // instead of a silent default.
    std::string_view mode = Trim(r.At(20));
    if (SameText(mode, "GR") || SameText(mode, "RIP"))
        call.Ansi = true;
    else if (SameText(mode, "NG") || SameText(mode, "7E"))
        call.Ansi = false;
    else
        return r.Fail(20, "the graphics mode is not GR, NG, 7E or RIP");
    call.BaudRate = static_cast<int32_t>(baud);
    LocalOrSerial(call, port);
    call.SecondsLeft = static_cast<int32_t>(seconds);
    return true;
}

bool ReadDorInfo(Reader& r, BbsCall& call) {
    int port = 0;
    std::string first, last;
    int64_t graphics = 0, minutes = 0, baud = 0;
    if (!r.ComPort(4, false, port)) return false;
    // "2400 BAUD,N,8,1": the speed is the number in front.
    if (r.Missing(5, "the line settings (2400 BAUD,N,8,1)")) return false;
    std::string_view settings = Trim(r.At(5));
    size_t digits = 0;
    while (digits < settings.size() && settings[digits] >= '0' && settings[digits] <= '9')
        ++digits;
    // With no digit in front the piece is empty, and Whole refuses it, so "BAUD,N,8,1" is a fault.
    if (!r.Whole(settings.substr(0, digits), 0, MaxBaud, baud))
        return r.Fail(5, "the line settings do not start with the baud rate");
    if (!r.Text(7, "the caller's first name", UserNameCapacity, first)) return false;
    if (!r.Text(8, "the caller's last name", UserNameCapacity, last)) return false;
    if (!r.Text(9, "the caller's location", UserInfoCapacity, call.UserInfo2)) return false;
    if (!r.Number(10, "the graphics (0 ASCII, 1 or 2 ANSI)", 0, 255, graphics)) return false;
    if (!r.Security(11, call.SecurityLevel)) return false;
    if (!r.Number(12, "the minutes left", 0, MaxMinutes, minutes)) return false;
    // Without a last name no joining blank is added, so the name does not end in one.
    call.UserName = last.empty() ? first : first + " " + last;
    // Each part fitted alone, but the joined name can still be too long: 10 and 12 bytes make 23
    // with the blank. The sum therefore needs its own check.
    if (call.UserName.size() > UserNameCapacity)
        return r.Fail(7, "the caller's name is " + std::to_string(call.UserName.size()) +
                             " characters long with the last name of line 8; the door takes at most " +
                             std::to_string(UserNameCapacity));
    call.BaudRate = static_cast<int32_t>(baud);
    LocalOrSerial(call, port);
    call.SecondsLeft = static_cast<int32_t>(minutes * 60);
    call.Ansi = graphics >= 1;
    return true;
}

bool ReadChainTxt(Reader& r, BbsCall& call) {
    int64_t ansi = 0, seconds = 0, port = 0, baud = 0;
    if (!r.Text(2, "the user's handle", UserInfoCapacity, call.UserInfo2)) return false;
    if (!r.Text(3, "the user's real name", UserNameCapacity, call.UserName)) return false;
    if (!r.Security(11, call.SecurityLevel)) return false;
    if (!r.Number(14, "the ANSI flag (1 ANSI, 0 none)", 0, 1, ansi)) return false;
    if (!r.Number(16, "the seconds allowed", 0, MaxSeconds, seconds)) return false;
    if (r.Missing(21, "the speed (KB for a local logon, else the baud rate)")) return false;
    bool keyboard = SameText(Trim(r.At(21)), "KB");
    if (!keyboard && !r.Whole(r.At(21), 0, MaxBaud, baud)) return r.Fail(21, "the speed is not KB or a baud rate");
    if (!r.Number(22, "the COM port (0 local)", 0, MaxComPort, port)) return false;
    call.BaudRate = static_cast<int32_t>(baud);
    LocalOrSerial(call, keyboard ? 0 : static_cast<int>(port));
    call.SecondsLeft = static_cast<int32_t>(seconds);
    call.Ansi = ansi == 1;
    return true;
}

struct FormatEntry {
    DropFormat Format;
    const char* Name;
    bool (*Read)(Reader&, BbsCall&);
};
// A new format needs its row here to be read and named. The name of the DORINFO row serves
// FormatName only, since FormatOfName matches that family by pattern.
constexpr FormatEntry Formats[] = {
    {DropFormat::Door32Sys, "DOOR32.SYS", ReadDoor32},
    {DropFormat::DoorSys, "DOOR.SYS", ReadDoorSys},
    {DropFormat::DorInfo, "DORINFO1.DEF", ReadDorInfo},
    {DropFormat::ChainTxt, "CHAIN.TXT", ReadChainTxt},
};

} // namespace

// Start and Length cover the text without its line ending, and End lies past the ending. "a\r\nb"
// gives {0, 1, 3} and {3, 1, 4}. A final newline does not open another empty line, and an empty
// text has no lines.
std::vector<DropLine> SplitLines(std::string_view text) {
    std::vector<DropLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        size_t length = (lf == std::string_view::npos ? text.size() : lf) - start;
        // The length test keeps the look-back inside this line; for a text starting with "\n", lf
        // - 1 would wrap around.
        if (lf != std::string_view::npos && length > 0 && text[lf - 1] == '\r') --length;
        lines.push_back({start, length, end});
        start = end;
    }
    return lines;
}

// Looks only at the part after the last slash, without regard to case. When no name matches,
// format is left as it was.
bool FormatOfName(std::string_view fileName, DropFormat& format) {
    size_t slash = fileName.rfind('/');
    std::string_view leaf = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    // DORINFOn.DEF: n is the node's digit or letter on the systems that number them.
    if (leaf.size() == 12 && SameText(leaf.substr(0, 7), "DORINFO") && SameText(leaf.substr(8), ".DEF")) {
        format = DropFormat::DorInfo;
        return true;
    }
    for (const FormatEntry& f : Formats)
        if (f.Format != DropFormat::DorInfo && SameText(leaf, f.Name)) {
            format = f.Format;
            return true;
        }
    return false;
}

const char* FormatName(DropFormat format) {
    for (const FormatEntry& f : Formats)
        if (f.Format == format) return f.Name;
    return "?";
}

// On failure error is set and call may be partly filled, so use call only when the result is true.
// On success error is left untouched.
bool ParseDropFile(DropFormat format, std::string_view text, BbsCall& call, std::string& error) {
    Reader r{text, SplitLines(text), {}};
    // Starting from a fresh call keeps values of an earlier caller out of fields that this format
    // does not set.
    call = BbsCall{};
    for (const FormatEntry& f : Formats)
        if (f.Format == format && f.Read(r, call)) return true;
    error = r.Error.empty() ? "not a drop file of this kind" : r.Error;
    return false;
}

std::string DoorSysWithTimeLeft(std::string_view text, int32_t secondsLeft) {
    constexpr size_t SecondsLine = 17, MinutesLine = 18; // lines 18 and 19, counted from 0
    // Overrun time is written as 0, not as a negative number.
    int32_t seconds = secondsLeft < 0 ? 0 : secondsLeft;
    std::vector<DropLine> lines = SplitLines(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < lines.size(); ++i) {
        const DropLine& l = lines[i];
        if (i == SecondsLine || i == MinutesLine) {
            // Both lines come from one value, the minutes rounded down: 125 seconds writes 125 and
            // 2, and 59 writes 59 and 0.
            out += std::to_string(i == SecondsLine ? seconds : seconds / 60);
            // Copies the line's own ending, so CR LF, a bare LF or no ending at all stays as it
            // was. A text too short to have these lines comes back unchanged, as no lines are
            // added.
            out.append(text.substr(l.Start + l.Length, l.End - l.Start - l.Length));
        } else {
            out.append(text.substr(l.Start, l.End - l.Start));
        }
    }
    return out;
}
