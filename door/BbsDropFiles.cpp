/*
 * Turns the text file in which a BBS describes its caller into the door's two binary node records,
 * and carries the time left back into that text afterwards. ReadBbsDropFile picks a format by the
 * file's name, holds the file and runs that format's reader, which fills a BbsCall; MakeNodeFolder
 * writes CONFIG.n and TWDOOR.n from the call; WriteBackBbsDropFile reads TWDOOR.n again once the
 * door is done. The readers share one DropReader, which cuts the text into lines and keeps the
 * first fault, and they stop at the first check that fails. The same BbsDropFile has to last from
 * the reading to the writing back, since its held text and the seconds first read are used again
 * there.
 */
#include "door/BbsDropFiles.h"

#include "door/NodeDefaults.h"
#include "platform/core/Ascii.h"
#include "platform/dos/HostFiles.h"
#include "screen/ColourWriter.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A caller's time is kept in seconds in a signed 32-bit field; minutes beyond this would not fit.
constexpr int64_t MaxSeconds = std::numeric_limits<int32_t>::max();
// 2147483647 / 60 rounds down to 35791394, and 35791394 * 60 = 2147483640 still fits, so the
// readers multiply accepted minutes by 60 and narrow the result without another check.
constexpr int64_t MaxMinutes = MaxSeconds / 60;
constexpr int64_t MaxBaud = std::numeric_limits<int32_t>::max();
// The level is narrowed to uint8_t in Security, so this bound is what keeps that cast from losing
// bits.
constexpr int MaxSecurity = 255;
// A written 0 is refused as a node number, which leaves 0 free to mean that the BBS left the line
// empty (see DropReader::Node).
constexpr int FirstNode = 1, LastNode = 255;
// COM port numbers as drop files write them: COM0 is local, and no PC BIOS names more than COM99.
constexpr int MaxComPort = 99;
// ASCII's control bytes: everything below the space, and DEL.
using Ascii::FirstPrintable, Ascii::Del;

// The same text without regard to ASCII case.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

// Takes off spaces and tabs only and returns a view into the same bytes, so the result lives no
// longer than the text behind it. A carriage return is no blank here: SplitLines drops the one
// before a line feed, and one left anywhere else is refused by Text as a control byte.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// The lines of one drop file as the readers see them, and the first fault found in them.
struct DropReader {
    // The DropLines are offsets into this view, so the text behind it must outlive the reader.
    std::string_view File;
    std::vector<DropLine> Lines;
    std::string Error;

    bool Missing(int line, const char* what) {
        if (line <= static_cast<int>(Lines.size())) return false;
        Fail(line, std::string("missing; it holds ") + what);
        return true;
    }
    // The result is false in every case, so that a reader can record a fault and leave in one
    // return statement. A later fault does not replace an earlier one: the message names the first
    // line that failed.
    bool Fail(int line, const std::string& why) {
        if (Error.empty()) Error = "line " + std::to_string(line) + ": " + why;
        return false;
    }
    // The line must be from 1 to Lines.size(); 0 would wrap round to a huge index.
    std::string_view At(int line) const {
        const DropLine& l = Lines[static_cast<size_t>(line - 1)];
        return File.substr(l.Start, l.Length);
    }
    // The line is there and holds nothing but blanks.
    bool Empty(int line) const { return line <= static_cast<int>(Lines.size()) && Trim(At(line)).empty(); }

    // Passes only if the whole trimmed text is one decimal number in range: "+38400" gives 38400,
    // while "38400x" fails because parsing ends before the x, and twenty nines fail because they
    // overflow int64_t. A number that parses but is out of range has already been stored in value
    // when false comes back, so callers must not use value after a failure.
    bool Whole(std::string_view text, int64_t low, int64_t high, int64_t& value) const {
        text = Trim(text);
        // std::from_chars accepts a minus sign but no plus sign, so the plus is taken off first.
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
    // The same, or fallback where the BBS left the line empty.
    bool NumberOr(int line, const char* what, int64_t low, int64_t high, int64_t fallback, int64_t& value) {
        // The fallback is not held against low and high; Node depends on that to get 0 although
        // its range starts at 1. A line beyond the end of the file does not count as empty, so it
        // goes on to Number and is reported as missing.
        if (Empty(line)) {
            value = fallback;
            return true;
        }
        return Number(line, what, low, high, value);
    }
    // A text of at most capacity bytes on the line, blanks around it taken off, with no control byte in it: the
    // node record's texts are shown on both screens and in the sysop's console as they are.
    bool Text(int line, const char* what, size_t capacity, std::string& value) {
        if (Missing(line, what)) return false;
        std::string_view text = Trim(At(line));
        for (char c : text) {
            // char may be signed; without the cast the bytes from 80h up would be negative, fall
            // below the space and be refused as control bytes.
            auto byte = static_cast<unsigned char>(c);
            if (byte < FirstPrintable || byte == Del) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%02Xh", byte);
                return Fail(line, std::string(what) + " holds the control byte " + hex + "; the door takes text only");
            }
        }
        // The length is taken after trimming and in bytes, so blanks around a text do not count
        // against its field. An empty text passes.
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
        // Only one colon goes, and only where the format allows it: "COM1:" becomes "COM1" for
        // DOOR.SYS, but with colon false the rest "1:" is no whole number and the line is refused.
        if (colon && !text.empty() && text.back() == ':') text.remove_suffix(1);
        int64_t n = 0;
        // The size test comes first so that a digit is left after the three letters; "COM" alone
        // is refused here.
        if (text.size() < 4 || !SameText(text.substr(0, 3), "COM") || !Whole(text.substr(3), 0, MaxComPort, n))
            return Fail(line, std::string(what) + " is not COM0 to COM" + std::to_string(MaxComPort));
        port = static_cast<int>(n);
        return true;
    }
    // The caller's speed: a local call has none, and any other may leave it to the line as it stands, but a COM
    // port is set to it, so a serial caller's file must give it.
    bool Baud(int line, bool local, int64_t& baud) {
        // Only a line that is there and blank is caught here; a missing line falls through to
        // NumberOr, which reports it. DOOR32.SYS passes local as true for telnet callers too,
        // since they need no speed either.
        if (Empty(line) && !local)
            return Fail(line, "the baud rate is empty; a caller on a COM port needs the line's speed");
        return NumberOr(line, "the baud rate", 0, MaxBaud, 0, baud);
    }
    // Leaves 0 in node for an empty line, and leaves node as it was when the line is at fault.
    bool Node(int line, int& node) {
        int64_t n = 0;
        if (!NumberOr(line, "the node number", FirstNode, LastNode, 0, n)) return false;
        node = static_cast<int>(n);
        return true;
    }
    bool Security(int line, uint8_t& level) {
        int64_t n = 0;
        if (!NumberOr(line, "the security level", 0, MaxSecurity, 0, n)) return false;
        level = static_cast<uint8_t>(n);
        return true;
    }
};

namespace {

// The emulation a drop file leaves empty is the default record's.
constexpr int64_t DefaultAnsi = 1;

// The line number is kept only for the message of UseAliasAsName, which runs after the reader and
// its lines are gone; 0 goes with an empty alias.
void NoteAlias(BbsCall& call, const std::string& alias, int line) {
    call.Alias = alias;
    call.AliasLine = alias.empty() ? 0 : line;
}

// Must run after the reader has stored BaudRate, because port 0 clears it: COM0 with 2400 on its
// speed line ends as a local call at 0 baud.
void LocalOrSerial(BbsCall& call, int port) {
    call.Comm = port == 0 ? CommType::Local : CommType::Serial;
    call.Port = port;
    if (port == 0) call.BaudRate = 0;
}

bool ReadDoor32(DropReader& r, BbsCall& call) {
    int64_t type = 0, handle = 0, baud = 0, minutes = 0, emulation = 0;
    if (!r.Number(1, "the comm type (0 local, 1 serial, 2 telnet)", 0, 2, type)) return false;
    // A local call has no handle; the BBS may leave it empty.
    constexpr const char* HandleText = "the comm or socket handle";
    // A telnet caller's BBS that cannot hand its socket down writes -1.
    if (type == 0
            ? !r.NumberOr(2, HandleText, 0, std::numeric_limits<int32_t>::max(), 0, handle)
            : !r.Number(2, HandleText, type == 2 ? NoSocketHandedDown : 0, std::numeric_limits<int32_t>::max(), handle))
        return false;
    // A telnet socket has no speed of its own: only a serial caller's file must give one.
    if (!r.Baud(3, type != 1, baud)) return false;
    if (!r.Text(6, "the user's real name", UserNameCapacity, call.UserName)) return false;
    if (!r.Text(7, "the user's handle", UserInfoCapacity, call.UserInfo2)) return false;
    NoteAlias(call, call.UserInfo2, 7);
    if (!r.Security(8, call.SecurityLevel)) return false;
    if (!r.Number(9, "the minutes left", 0, MaxMinutes, minutes)) return false;
    if (!r.NumberOr(10, "the emulation (0 ASCII, 1 ANSI and above)", 0, 255, DefaultAnsi, emulation)) return false;
    if (!r.Node(11, call.Node)) return false;
    call.Comm = type == 0 ? CommType::Local : type == 1 ? CommType::Serial : CommType::Telnet;
    call.Port = type == 0 ? 0 : static_cast<int>(handle);
    if (type == 1 && handle > MaxComPort) return r.Fail(2, "the COM port is not 1 to " + std::to_string(MaxComPort));
    if (type == 1 && handle == 0) return r.Fail(2, "a serial caller needs a COM port from 1");
    call.BaudRate = type == 0 ? 0 : static_cast<int32_t>(baud);
    call.SecondsLeft = static_cast<int32_t>(minutes * 60);
    call.Ansi = emulation >= 1;
    return true;
}

// Reads the long and the short form alike: all the lines it insists on lie within the first 20,
// and the one line beyond them is read only if the file reaches it.
bool ReadDoorSys(DropReader& r, BbsCall& call) {
    int port = 0;
    int64_t baud = 0, seconds = 0, minutes = 0;
    if (!r.ComPort(1, true, port)) return false;
    if (!r.Baud(2, port == 0, baud)) return false;
    if (!r.Node(4, call.Node)) return false;
    if (!r.Text(10, "the user's full name", UserNameCapacity, call.UserName)) return false;
    if (!r.Text(11, "where the user calls from", UserInfoCapacity, call.UserInfo2)) return false;
    // Line 14, the password, is never read.
    if (!r.Security(15, call.SecurityLevel)) return false;
    // The alias is in the 52-line form only.
    constexpr int AliasLine = 36;
    std::string alias;
    if (r.Lines.size() >= AliasLine && !r.Text(AliasLine, "the user's alias", UserInfoCapacity, alias)) return false;
    NoteAlias(call, alias, AliasLine);
    if (!r.Number(18, "the seconds left", 0, MaxSeconds, seconds)) return false;
    // The minutes say again what the seconds say; the door writes both back.
    if (!r.NumberOr(19, "the minutes left", 0, MaxMinutes, 0, minutes)) return false;
    if (r.Missing(20, "the graphics mode (GR or NG)")) return false;
    std::string_view mode = Trim(r.At(20));
    if (mode.empty() || SameText(mode, "GR") || SameText(mode, "RIP"))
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

// This format gives the name in two lines and the speed inside a longer text, so both are put
// together here. It sets no node and no alias.
bool ReadDorInfo(DropReader& r, BbsCall& call) {
    int port = 0;
    std::string first, last;
    int64_t graphics = 0, minutes = 0, baud = 0;
    if (!r.ComPort(4, false, port)) return false;
    // "2400 BAUD,N,8,1": the speed is the number in front.
    if (r.Missing(5, "the line settings (2400 BAUD,N,8,1)")) return false;
    if (!r.Empty(5)) {
        std::string_view settings = Trim(r.At(5));
        size_t digits = 0;
        while (digits < settings.size() && settings[digits] >= '0' && settings[digits] <= '9')
            ++digits;
        // For "2400 BAUD,N,8,1" the loop stops at 4 digits and "2400" is parsed. Settings that
        // begin with a letter give 0 digits, an empty text, which Whole refuses.
        if (!r.Whole(settings.substr(0, digits), 0, MaxBaud, baud))
            return r.Fail(5, "the line settings do not start with the baud rate");
    } else if (!r.Baud(5, port == 0, baud)) {
        return false;
    }
    if (!r.Text(7, "the caller's first name", UserNameCapacity, first)) return false;
    if (!r.Text(8, "the caller's last name", UserNameCapacity, last)) return false;
    if (!r.Text(9, "the caller's location", UserInfoCapacity, call.UserInfo2)) return false;
    if (!r.NumberOr(10, "the graphics (0 ASCII, 1 or 2 ANSI)", 0, 255, DefaultAnsi, graphics)) return false;
    if (!r.Security(11, call.SecurityLevel)) return false;
    if (!r.Number(12, "the minutes left", 0, MaxMinutes, minutes)) return false;
    // The space goes in only between two names that are both there, so a caller with a single name
    // gets no stray blank.
    call.UserName = last.empty() ? first : first.empty() ? last : first + " " + last;
    // Each part was held to the capacity by itself, but together with the space they can reach
    // twice that plus one, so the joined name is measured again.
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

bool ReadChainTxt(DropReader& r, BbsCall& call) {
    int64_t ansi = 0, seconds = 0, port = 0, baud = 0;
    if (!r.Text(2, "the user's handle", UserInfoCapacity, call.UserInfo2)) return false;
    NoteAlias(call, call.UserInfo2, 2);
    if (!r.Text(3, "the user's real name", UserNameCapacity, call.UserName)) return false;
    if (!r.Security(11, call.SecurityLevel)) return false;
    if (!r.NumberOr(14, "the ANSI flag (1 ANSI, 0 none)", 0, 1, DefaultAnsi, ansi)) return false;
    if (!r.Number(16, "the seconds allowed", 0, MaxSeconds, seconds)) return false;
    if (r.Missing(21, "the speed (KB for a local logon, else the baud rate)")) return false;
    bool keyboard = SameText(Trim(r.At(21)), "KB");
    // A local logon by the keyboard has no port; the BBS may leave it empty.
    constexpr const char* PortText = "the COM port (0 local)";
    // With "KB" the port may be blank, and a port that is given must still be a number in range
    // although the call is then made local whatever it says.
    if (keyboard ? !r.NumberOr(22, PortText, 0, MaxComPort, 0, port) : !r.Number(22, PortText, 0, MaxComPort, port))
        return false;
    bool local = keyboard || port == 0;
    // An empty speed goes to Baud, which gives 0 for a local call and a fault for a serial one. A
    // filled one is parsed on the next lines by Whole instead of Number, so that the message can
    // name KB too. For "KB" neither runs and baud stays 0.
    if (!keyboard && r.Empty(21) && !r.Baud(21, local, baud)) return false;
    if (!keyboard && !r.Empty(21) && !r.Whole(r.At(21), 0, MaxBaud, baud))
        return r.Fail(21, "the speed is not KB or a baud rate");
    call.BaudRate = static_cast<int32_t>(baud);
    LocalOrSerial(call, local ? 0 : static_cast<int>(port));
    call.SecondsLeft = static_cast<int32_t>(seconds);
    call.Ansi = ansi == 1;
    return true;
}

// DropFormatOf uses a format's value as the index into this table, so a new row goes where its
// enumerator stands. The flag after the two names is WrittenBack, and a null in the last column
// says that the format has no alias line.
constexpr DropFormatRow Formats[] = {
    {DropFormat::Door32Sys, "DOOR32.SYS", "DOOR32.SYS", false,
     "The caller's line (local, a COM port, or a telnet socket handle), name, time and emulation.", ReadDoor32,
     "line 6", "line 7"},
    {DropFormat::DoorSys, "DOOR.SYS", "DOOR.SYS", true,
     "52 lines, or the older 31: the COM port, speed, name, level and time left; the door's time left goes back\n"
     "into its lines 18 and 19.",
     ReadDoorSys, "line 10", "line 36"},
    {DropFormat::DorInfo, "DORINFO1.DEF", "DORINFOn.DEF", false,
     "The COM port, speed, name, emulation, level and minutes left; _n_ is the node's digit or letter.", ReadDorInfo,
     "lines 7 and 8", nullptr},
    {DropFormat::ChainTxt, "CHAIN.TXT", "CHAIN.TXT", false,
     "The node, name, level, time left, emulation and the COM port or local mode.", ReadChainTxt, "line 3", "line 2"},
};

// A row out of place stops the build here instead of quietly pairing a format with another one's
// reader.
static_assert(
    [] {
        for (size_t i = 0; i < std::size(Formats); ++i)
            if (static_cast<size_t>(Formats[i].Format) != i) return false;
        return true;
    }(),
    "the rows in the order of DropFormat");

// A file's name against a row's pattern: the same without regard to case, a lowercase n matching any character.
bool MatchesPattern(std::string_view leaf, std::string_view pattern) {
    // Equal lengths make each n stand for exactly one character: "dorinfoa.def" fits DORINFOn.DEF,
    // "DORINFO12.DEF" does not. The fixed letters of the patterns must stay capitals, or an n
    // among them would match anything.
    if (leaf.size() != pattern.size()) return false;
    for (size_t i = 0; i < leaf.size(); ++i)
        if (pattern[i] != 'n' && !SameText(leaf.substr(i, 1), pattern.substr(i, 1))) return false;
    return true;
}

// The readers refuse a text longer than its field; a call made otherwise is cut to it.
template <size_t Capacity> void PutText(TextField<Capacity>& field, std::string_view text) {
    // Length is one byte, so Capacity must not exceed 255. The bytes beyond Length keep what they
    // held before.
    field.Length = static_cast<uint8_t>(text.size() < Capacity ? text.size() : Capacity);
    std::memcpy(field.Chars, text.data(), field.Length);
}

std::string Why(const std::string& path, const char* what, int error) {
    return path + ": " + what + ": " + std::strerror(error);
}

// Replaces the file's content in place. O_NOFOLLOW refuses a path whose last part is a symbolic
// link, and the mode lets only the owner read a new file. After a failed write, whatever was
// written so far stays on the disk.
bool WriteRecordFile(const std::string& path, const void* bytes, size_t size, std::string& error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && WriteAll(fd, bytes, size);
    // errno is saved before close, which may overwrite it. A close that fails counts as a failure
    // of its own only when the write went well; otherwise the first error is the one reported.
    int saved = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) error = Why(path, "cannot be written", saved);
    return ok;
}

} // namespace

// Each line gets its start, its length without the line end, and the start of the next line:
// "a\r\nb" gives {0, 1, 3} and {3, 1, 4}. The lines cover the text without gaps, which lets
// DoorSysWithTimeLeft copy it back byte for byte. A line feed at the very end adds no empty line,
// and an empty text has no lines.
std::vector<DropLine> SplitLines(std::string_view text) {
    std::vector<DropLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        size_t length = (lf == std::string_view::npos ? text.size() : lf) - start;
        // The length test keeps lf - 1 within this line; for a text that starts with a line feed
        // it would wrap below 0.
        if (lf != std::string_view::npos && length > 0 && text[lf - 1] == '\r') --length;
        lines.push_back({start, length, end});
        start = end;
    }
    return lines;
}

std::span<const DropFormatRow> DropFormats() {
    return Formats;
}

// The value is not checked, so format must be one of the enumerators in the table.
const DropFormatRow& DropFormatOf(DropFormat format) {
    return Formats[static_cast<size_t>(format)];
}

std::string DropFormatNames(bool byPattern) {
    std::string names;
    for (size_t i = 0; i < std::size(Formats); ++i) {
        // With the four rows this gives "DOOR32.SYS, DOOR.SYS, DORINFO1.DEF or CHAIN.TXT".
        if (i > 0) names += i + 1 == std::size(Formats) ? " or " : ", ";
        names += byPattern ? Formats[i].Pattern : Formats[i].Name;
    }
    return names;
}

std::string DropNameLines(bool alias) {
    std::string found, none;
    for (const DropFormatRow& f : Formats) {
        const char* lines = alias ? f.AliasLines : f.NameLines;
        std::string& to = lines ? found : none;
        if (!to.empty()) to += ", ";
        to += f.Name;
        if (lines) to += std::string(" ") + lines;
    }
    return none.empty() ? found : found + "; " + none + " has none";
}

// Only the part after the last slash counts, and format is left alone when nothing matches.
bool FormatOfName(std::string_view fileName, DropFormat& format) {
    size_t slash = fileName.rfind('/');
    std::string_view leaf = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    for (const DropFormatRow& f : Formats)
        if (MatchesPattern(leaf, f.Pattern)) {
            format = f.Format;
            return true;
        }
    return false;
}

const char* FormatName(DropFormat format) {
    return DropFormatOf(format).Name;
}

bool ParseDropFile(DropFormat format, std::string_view text, BbsCall& call, std::string& error) {
    DropReader r{text, SplitLines(text), {}};
    // Cleared first so that nothing of an earlier call survives. A reader that fails has often
    // stored some fields already, so call is of use only when true comes back.
    call = BbsCall{};
    if (DropFormatOf(format).Read(r, call)) return true;
    error = r.Error.empty() ? "not a drop file of this kind" : r.Error;
    return false;
}

bool UseAliasAsName(BbsCall& call, std::string& error) {
    if (call.Alias.empty()) return true;
    // The alias was held to UserInfoCapacity when it was read, which is not the name's limit, so
    // it is measured again before it takes the name's place.
    if (call.Alias.size() > UserNameCapacity) {
        error = "line " + std::to_string(call.AliasLine) + ": the user's alias is " +
                std::to_string(call.Alias.size()) + " characters long; the door takes at most " +
                std::to_string(UserNameCapacity) + " as the caller's name";
        return false;
    }
    call.UserName = call.Alias;
    return true;
}

std::string DoorSysWithTimeLeft(std::string_view text, int32_t secondsLeft) {
    constexpr size_t SecondsLine = 17, MinutesLine = 18; // lines 18 and 19, counted from 0
    // A door that overran the time may leave a negative value; the file gets 0 then.
    int32_t seconds = secondsLeft < 0 ? 0 : secondsLeft;
    std::vector<DropLine> lines = SplitLines(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < lines.size(); ++i) {
        const DropLine& l = lines[i];
        if (i == SecondsLine || i == MinutesLine) {
            out += std::to_string(i == SecondsLine ? seconds : seconds / 60);
            // The old line end is copied as it stands, be it CR LF, LF alone or none on a last
            // line, so the BBS finds its own form again.
            out.append(text.substr(l.Start + l.Length, l.End - l.Start - l.Length));
        } else {
            out.append(text.substr(l.Start, l.End - l.Start));
        }
    }
    return out;
}

void RecordsOfCall(const BbsCall& call, int node, NodeConfigRecord& config, DropFileRecord& drop) {
    // The defaults go in first because they fill the whole record; set later, they would wipe out
    // the caller's values. What is not assigned below keeps its default.
    DefaultNodeConfig(config);
    // This is the DOS path of the folder that MakeNodeFolder makes: node 3 has C:\BBS\NODE3 here
    // and BBS/NODE3 below the folder there. The two must be changed together.
    std::string folder = "C:\\BBS\\NODE" + std::to_string(node);
    PutText(config.DropFilePath, folder);
    PutText(config.CapturePath, folder);
    DefaultDropFile(drop);
    PutText(drop.UserName, call.UserName);
    PutText(drop.UserInfo2, call.UserInfo2);
    drop.SecurityLevel = call.SecurityLevel;
    drop.SecondsLeft = call.SecondsLeft;
    PutText(drop.Emulation, call.Ansi ? "ANS" : "ASC");
    drop.LocalMode = call.Comm == CommType::Local ? 1 : 0;
    drop.BaudRate = call.BaudRate;
}

bool ReadBbsDropFile(const std::string& path, BbsDropFile& drop, std::string& error) {
    // The name alone decides the format, before the file is opened, so a file under an unknown
    // name is never touched.
    if (!FormatOfName(path, drop.Format)) {
        error = path + ": not a drop file of a known kind (" + DropFormatNames() + ")";
        return false;
    }
    // Only a format written back (DOOR.SYS) is opened for writing; the others are opened for reading alone.
    if (!HoldFile(path, MaxDropFileSize, drop.File, error, DropFormatOf(drop.Format).WrittenBack)) {
        if (drop.File.TooLarge) error += "; not a drop file";
        return false;
    }
    if (!ParseDropFile(drop.Format, drop.File.Text, drop.Call, error)) {
        error = path + " " + error;
        return false;
    }
    return true;
}

bool MakeNodeFolder(const std::string& folder, int node, const BbsCall& call, std::string& error) {
    std::string n = std::to_string(node);
    std::string bbs = folder + "/BBS", nodeFolder = bbs + "/NODE" + n;
    // The order matters, since mkdir makes one level only and NODEn lies inside BBS; folder itself
    // must exist already. A directory left from an earlier call is used again.
    for (const std::string& dir : {bbs, nodeFolder})
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = Why(dir, "cannot be made", errno);
            return false;
        }
    NodeConfigRecord config;
    DropFileRecord drop;
    RecordsOfCall(call, node, config, drop);
    // TWDOOR.n is not written if CONFIG.n failed, and error then tells of the first file.
    return WriteRecordFile(bbs + "/CONFIG." + n, &config, sizeof config, error) &&
           WriteRecordFile(nodeFolder + "/TWDOOR." + n, &drop, sizeof drop, error);
}

bool WriteBackBbsDropFile(BbsDropFile& drop, const std::string& folder, int node, std::string& error) {
    if (!DropFormatOf(drop.Format).WrittenBack) return true;
    std::string n = std::to_string(node);
    std::string record = folder + "/BBS/NODE" + n + "/TWDOOR." + n;
    int fd = open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    DropFileRecord back{};
    // A record shorter than the structure counts as unreadable, so the BBS's file is never given a
    // time taken from half a record.
    bool ok = fd >= 0 && read(fd, &back, sizeof back) == static_cast<ssize_t>(sizeof back);
    if (fd >= 0) close(fd);
    if (!ok) {
        error = record + ": the door's record cannot be read back; " + drop.File.Path + " is left as it was";
        return false;
    }
    // A door that left the time as it found it (the holding screen never writes its record back) changes nothing.
    if (back.SecondsLeft == drop.Call.SecondsLeft) return true;
    // The new text is made from the text held since the start, with only the two time lines
    // changed.
    return ReplaceHeldFile(drop.File, DoorSysWithTimeLeft(drop.File.Text, back.SecondsLeft), error);
}
