// The console socket's frames: the parser, the decoders and the encoders, pure functions over bytes.
#include "platform/frontends/ConsoleProtocol.h"

#include "platform/core/Ascii.h"

#include <cstring>

namespace {

using Ascii::FirstPrintable, Ascii::LastPrintable;
constexpr size_t HelloFixed = 3; // version, mode, flags
// In order: node, activity, flags and a reserved byte; the door's pid; the time left; the
// activity's start; the count of consoles; the holder's uid and pid. That is 30 bytes, and
// DecodeStatus reads them at the offsets 0, 4, 8, 12, 20, 22 and 26.
constexpr size_t StatusFixed = 4 + 4 + 4 + 8 + 2 + 4 + 4;
// The leading 4 is one length byte for each of the four texts.
constexpr size_t StatusTexts = 4 + ConsoleProgramMax + ConsoleCallerMax + ConsoleUserMax + ConsoleLabelMax;
// After the texts: the line and the count of the node's doors. Room is kept for fields of later versions, which
// a receiver skips.
constexpr size_t StatusLater = 1 + ConsoleLineMax + 2;
// Fields of a later version fit only within these bytes: a status that outgrows StatusMax is
// refused by ParseFrame before its known part is read.
constexpr size_t StatusReserve = 64;
constexpr size_t StatusMax = StatusFixed + StatusTexts + StatusLater + StatusReserve;
constexpr size_t EventFixed = 4 + 8; // kind, node, exit code, reserved, time
// Each of the two texts has a length byte before it, hence the two ones.
constexpr size_t EventMax = EventFixed + 1 + ConsoleEventCallerMax + 1 + ConsoleLineMax;
constexpr size_t RunHeader = 4; // start, count
// Merging two runs across a gap of unchanged cells costs 2 bytes a cell; a new run costs its 4-byte header.
constexpr int MergeGap = 1;

struct Bound {
    ConsoleMessage Type;
    size_t Min, Max;
};
// Each type's payload size range; the parser refuses anything over Max, the decoders anything outside the range.
constexpr Bound Bounds[] = {
    {ConsoleMessage::Hello, HelloFixed, HelloFixed + ConsoleLabelMax},
    {ConsoleMessage::Key, 2, 2},
    {ConsoleMessage::CtrlBreak, 0, 0},
    {ConsoleMessage::Take, 0, 0},
    {ConsoleMessage::Release, 0, 0},
    {ConsoleMessage::Role, 1, 1},
    {ConsoleMessage::Status, StatusFixed + 4, StatusMax},
    {ConsoleMessage::Screen, ConsoleScreenPayload, ConsoleScreenPayload},
    {ConsoleMessage::Cells, ConsoleCursorBytes, ConsoleScreenPayload},
    {ConsoleMessage::Notice, 0, ConsoleNoticeMax},
    {ConsoleMessage::End, 1, 1},
    {ConsoleMessage::Event, EventFixed + 2, EventMax},
};

// Takes the raw byte from the wire, so that an unknown type is found out before it is made a
// ConsoleMessage. Null means that the type has no entry in Bounds; a new message needs one before
// it can be parsed.
const Bound* FindBound(uint8_t type) {
    for (const Bound& b : Bounds)
        if (static_cast<uint8_t>(b.Type) == type) return &b;
    return nullptr;
}

// The decoders call this before they touch the payload: the minimum is what makes their reads at
// fixed offsets stay inside it.
bool SizeFits(ConsoleMessage type, size_t size) {
    const Bound* b = FindBound(static_cast<uint8_t>(type));
    return b && size >= b->Min && size <= b->Max;
}

// Numbers travel with the low byte first, whatever the host's own order: the bytes 34 12 are
// 0x1234.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) {
    return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

void Put8(std::string& out, uint8_t v) {
    out += static_cast<char>(v);
}
void Put16(std::string& out, uint16_t v) {
    Put8(out, static_cast<uint8_t>(v));
    Put8(out, static_cast<uint8_t>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}
void Put64(std::string& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}
// The length is taken after the text was cut to max, so the two agree. It is a single byte, so max
// must not be over 255.
void PutText(std::string& out, std::string_view text, size_t max) {
    std::string shown = PrintableText(text, max);
    Put8(out, static_cast<uint8_t>(shown.size()));
    out += shown;
}

// Starts a frame; EndFrame fills in the length once the payload is appended.
size_t BeginFrame(std::string& out, ConsoleMessage type) {
    Put8(out, static_cast<uint8_t>(type));
    // A placeholder for the length, which is not known yet. The returned position is the payload's
    // first byte, and EndFrame finds the two length bytes just before it.
    Put16(out, 0);
    return out.size();
}
void EndFrame(std::string& out, size_t start) {
    // Counts everything appended since BeginFrame, so nothing else may be written to out between
    // the two calls. The length has 16 bits: a payload of 300 bytes is stored as 2C 01.
    size_t length = out.size() - start;
    out[start - 2] = static_cast<char>(length & 0xFF);
    out[start - 1] = static_cast<char>(length >> 8);
}

// Reads a length-prefixed text of at most max bytes at p, within end.
bool GetText(const uint8_t*& p, const uint8_t* end, size_t max, std::string& text) {
    if (p >= end) return false;
    size_t n = *p++;
    // The length comes from the other end, so it is held against both the field's limit and the
    // bytes that are left. On failure p may already have moved past the length byte; the callers
    // then give up the whole frame.
    if (n > max || static_cast<size_t>(end - p) < n) return false;
    text = PrintableText(std::string_view(reinterpret_cast<const char*>(p), n), max);
    p += n;
    return true;
}

// The mode and cursor that open a Screen and a Cells frame.
struct Cursor {
    uint8_t Mode, Row, Column;
    bool Visible;
};

// The frame's mode and cursor, if it fits its type's size and the cursor is on the screen.
bool GetCursor(ConsoleMessage type, const uint8_t* payload, size_t size, Cursor& cursor) {
    // Must come first, since the four bytes below are read without another check.
    if (!SizeFits(type, size)) return false;
    cursor = Cursor{payload[0], payload[1], payload[2], payload[3] != 0};
    // Row and column count from 0. The visible byte must be exactly 0 or 1, though any other value
    // would have converted to true above.
    return cursor.Row < ConsoleRows && cursor.Column < ConsoleColumns && payload[3] <= 1;
}

void SetCursor(ConsoleScreen& screen, const Cursor& cursor) {
    screen.Mode = cursor.Mode;
    screen.CursorRow = cursor.Row;
    screen.CursorColumn = cursor.Column;
    screen.CursorVisible = cursor.Visible;
}

void PutCursor(std::string& out, const ConsoleScreen& screen) {
    Put8(out, screen.Mode);
    Put8(out, screen.CursorRow);
    Put8(out, screen.CursorColumn);
    Put8(out, screen.CursorVisible ? 1 : 0);
}

} // namespace

// Replaces byte for byte, so the length stays that of the cut text. Both the encoders and the
// decoders use it: a receiver does not rely on the sender to have kept control bytes out of what
// it may show on a terminal.
std::string PrintableText(std::string_view text, size_t max) {
    std::string shown(text.substr(0, max));
    for (char& c : shown) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b < FirstPrintable || b > LastPrintable) c = '?';
    }
    return shown;
}

// Unlike PrintableText, drops control bytes instead of marking them, and max counts only the
// characters kept: with a max of 3, a text of ESC, a, b, BEL, c, d gives "abc". Bytes above the
// printable range still become a question mark.
std::string EventText(std::string_view text, size_t max) {
    std::string shown;
    for (char c : text) {
        if (shown.size() == max) break;
        uint8_t b = static_cast<uint8_t>(c);
        if (b < FirstPrintable || b == Ascii::Del) continue;
        shown += b > LastPrintable ? '?' : c;
    }
    return shown;
}

// The size 0 is a real bound for types without a payload, such as Take, so known is what tells
// those from an unknown type.
size_t PayloadBound(uint8_t type, bool& known) {
    const Bound* b = FindBound(type);
    known = b != nullptr;
    return b ? b->Max : 0;
}

// Decides as early as the bytes allow: an unknown type is refused on its first byte, and a length
// over the type's maximum on the header, so a reader never waits for or stores a payload it would
// refuse. Incomplete asks for more bytes and leaves frame untouched. A length under the minimum
// still passes here and fails in the decoder.
FrameResult ParseFrame(const uint8_t* bytes, size_t size, ConsoleFrame& frame) {
    if (size < 1) return FrameResult::Incomplete;
    const Bound* b = FindBound(bytes[0]);
    if (!b) return FrameResult::Invalid;
    if (size < ConsoleFrameHeader) return FrameResult::Incomplete;
    size_t length = Get16(bytes + 1);
    if (length > b->Max) return FrameResult::Invalid;
    if (size < ConsoleFrameHeader + length) return FrameResult::Incomplete;
    frame.Type = b->Type;
    // Points into the caller's buffer without copying, so the frame must be decoded before that
    // buffer is changed. Size covers header and payload, which is how far to go to the next frame.
    frame.Payload = bytes + ConsoleFrameHeader;
    frame.PayloadSize = length;
    frame.Size = ConsoleFrameHeader + length;
    return FrameResult::Complete;
}

bool DecodeHello(const uint8_t* payload, size_t size, ConsoleHello& hello) {
    if (!SizeFits(ConsoleMessage::Hello, size)) return false;
    // The byte is compared with the last mode before the cast, so a ConsoleMode out of range
    // cannot arise. Events must stay the highest value for this to hold.
    if (payload[1] > static_cast<uint8_t>(ConsoleMode::Events)) return false;
    if (payload[2] & ~HelloFlag::Known) return false;
    // Passed on as it came: the version is not judged here, so a hello of another version decodes
    // if its shape fits.
    hello.Version = payload[0];
    hello.Mode = static_cast<ConsoleMode>(payload[1]);
    hello.Flags = payload[2];
    // The label has no length byte; it is whatever follows the fixed bytes, and may be empty.
    hello.Label = PrintableText(
        std::string_view(reinterpret_cast<const char*>(payload + HelloFixed), size - HelloFixed), ConsoleLabelMax);
    return true;
}

bool DecodeKey(const uint8_t* payload, size_t size, uint16_t& key) {
    if (!SizeFits(ConsoleMessage::Key, size)) return false;
    key = Get16(payload);
    return true;
}

bool DecodeRole(const uint8_t* payload, size_t size, ConsoleRole& role) {
    if (!SizeFits(ConsoleMessage::Role, size) || payload[0] > static_cast<uint8_t>(ConsoleRole::Holder)) return false;
    role = static_cast<ConsoleRole>(payload[0]);
    return true;
}

bool DecodeStatus(const uint8_t* payload, size_t size, ConsoleStatus& status) {
    if (!SizeFits(ConsoleMessage::Status, size)) return false;
    if (payload[1] >= NodeActivityCount) return false;
    // Filled in aside and moved to status at the end, so that a frame that breaks off in its texts
    // leaves the caller's status as it was.
    ConsoleStatus s;
    s.Node = payload[0];
    s.Activity = static_cast<NodeActivity>(payload[1]);
    s.Flags = payload[2];
    s.DoorPid = Get32(payload + 4);
    // The cast brings a negative number back: -1 is sent as FF FF FF FF.
    s.TimeLeft = static_cast<int32_t>(Get32(payload + 8));
    s.ActivitySince = static_cast<int64_t>(Get64(payload + 12));
    s.Consoles = Get16(payload + 20);
    s.HolderUid = Get32(payload + 22);
    s.HolderPid = Get32(payload + 26);
    const uint8_t* p = payload + StatusFixed;
    const uint8_t* end = payload + size;
    if (!GetText(p, end, ConsoleProgramMax, s.Program) || !GetText(p, end, ConsoleCallerMax, s.Caller) ||
        !GetText(p, end, ConsoleUserMax, s.HolderUser) || !GetText(p, end, ConsoleLabelMax, s.HolderLabel))
        return false;
    // An older door ends here; this version's fields follow, and a later version's after them.
    if (p != end) {
        // The line and the count of doors come together: a frame that has begun the line must have
        // both. What follows the count is not looked at, which is how later fields are skipped.
        if (!GetText(p, end, ConsoleLineMax, s.Line) || end - p < 2) return false;
        s.Doors = Get16(p);
    }
    status = std::move(s);
    return true;
}

bool DecodeNotice(const uint8_t* payload, size_t size, std::string& text) {
    if (!SizeFits(ConsoleMessage::Notice, size)) return false;
    text = PrintableText(std::string_view(reinterpret_cast<const char*>(payload), size), ConsoleNoticeMax);
    return true;
}

bool DecodeEnd(const uint8_t* payload, size_t size, uint8_t& exitCode) {
    if (!SizeFits(ConsoleMessage::End, size)) return false;
    exitCode = payload[0];
    return true;
}

// Stricter than DecodeStatus: the texts must end exactly at the end of the payload, so a field
// added to the event would make this decoder refuse it.
bool DecodeEvent(const uint8_t* payload, size_t size, ConsoleEvent& event) {
    if (!SizeFits(ConsoleMessage::Event, size)) return false;
    if (!FindNodeEvent(payload[0])) return false;
    ConsoleEvent e;
    e.Kind = static_cast<ConsoleEventKind>(payload[0]);
    e.Node = payload[1];
    e.ExitCode = payload[2];
    e.Time = static_cast<int64_t>(Get64(payload + 4));
    const uint8_t* p = payload + EventFixed;
    const uint8_t* end = payload + size;
    if (!GetText(p, end, ConsoleEventCallerMax, e.Caller) || !GetText(p, end, ConsoleLineMax, e.Line) || p != end)
        return false;
    event = std::move(e);
    return true;
}

bool ApplyScreen(const uint8_t* payload, size_t size, ConsoleScreen& screen) {
    Cursor cursor;
    if (!GetCursor(ConsoleMessage::Screen, payload, size, cursor)) return false;
    SetCursor(screen, cursor);
    const uint8_t* p = payload + ConsoleCursorBytes;
    // The loop needs no end check, because the least and the greatest size of a Screen payload are
    // the same.
    for (int i = 0; i < ConsoleCells; ++i, p += 2)
        screen.Cells[i] = static_cast<uint16_t>(p[0] | p[1] << 8);
    return true;
}

bool ApplyCells(const uint8_t* payload, size_t size, ConsoleScreen& screen) {
    Cursor cursor;
    if (!GetCursor(ConsoleMessage::Cells, payload, size, cursor)) return false;
    // Every run is checked before any is applied, so that a bad frame leaves the picture as it was.
    const uint8_t* end = payload + size;
    for (const uint8_t* p = payload + ConsoleCursorBytes; p != end;) {
        if (static_cast<size_t>(end - p) < RunHeader) return false;
        size_t start = Get16(p), count = Get16(p + 2);
        // The sum is made in size_t, so two 16-bit values cannot wrap: 65535 and 65535 give 131070
        // and are refused. A run of no cells is refused too.
        if (count == 0 || start + count > static_cast<size_t>(ConsoleCells)) return false;
        // The subtraction is sound only because the header was found to fit just above.
        if (static_cast<size_t>(end - p) - RunHeader < count * 2) return false;
        p += RunHeader + count * 2;
    }
    // The same walk again, without checks, since the first pass has proved every run. Should two
    // runs overlap, the later one stands.
    for (const uint8_t* p = payload + ConsoleCursorBytes; p != end;) {
        size_t start = Get16(p), count = Get16(p + 2);
        p += RunHeader;
        for (size_t i = 0; i < count; ++i, p += 2)
            screen.Cells[start + i] = static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    SetCursor(screen, cursor);
    return true;
}

void EncodeHello(std::string& out, ConsoleMode mode, uint8_t flags, std::string_view label) {
    size_t start = BeginFrame(out, ConsoleMessage::Hello);
    Put8(out, ConsoleProtocolVersion);
    Put8(out, static_cast<uint8_t>(mode));
    // Bits outside Known are taken out here because DecodeHello refuses a hello that has them.
    Put8(out, flags & HelloFlag::Known);
    out += PrintableText(label, ConsoleLabelMax);
    EndFrame(out, start);
}

void EncodeKey(std::string& out, uint16_t key) {
    size_t start = BeginFrame(out, ConsoleMessage::Key);
    Put16(out, key);
    EndFrame(out, start);
}

void EncodeEmpty(std::string& out, ConsoleMessage type) {
    // The inner call appends the header before EndFrame runs, and the length comes out as 0. Meant
    // for the types whose range in Bounds is 0 to 0; any other type with a minimum would be
    // refused at the far end.
    EndFrame(out, BeginFrame(out, type));
}

void EncodeRole(std::string& out, ConsoleRole role) {
    size_t start = BeginFrame(out, ConsoleMessage::Role);
    Put8(out, static_cast<uint8_t>(role));
    EndFrame(out, start);
}

// The order and widths are those DecodeStatus reads, and must change with it. New fields may go
// only after the count of doors, where receivers skip what they do not know.
void EncodeStatus(std::string& out, const ConsoleStatus& status) {
    size_t start = BeginFrame(out, ConsoleMessage::Status);
    Put8(out, status.Node);
    Put8(out, static_cast<uint8_t>(status.Activity));
    Put8(out, status.Flags);
    // Reserved; it keeps the door's pid at offset 4.
    Put8(out, 0);
    Put32(out, status.DoorPid);
    Put32(out, static_cast<uint32_t>(status.TimeLeft));
    Put64(out, static_cast<uint64_t>(status.ActivitySince));
    Put16(out, status.Consoles);
    Put32(out, status.HolderUid);
    Put32(out, status.HolderPid);
    PutText(out, status.Program, ConsoleProgramMax);
    PutText(out, status.Caller, ConsoleCallerMax);
    PutText(out, status.HolderUser, ConsoleUserMax);
    PutText(out, status.HolderLabel, ConsoleLabelMax);
    PutText(out, status.Line, ConsoleLineMax);
    Put16(out, status.Doors);
    EndFrame(out, start);
}

void EncodeNotice(std::string& out, std::string_view text) {
    size_t start = BeginFrame(out, ConsoleMessage::Notice);
    out += PrintableText(text, ConsoleNoticeMax);
    EndFrame(out, start);
}

void EncodeEnd(std::string& out, uint8_t exitCode) {
    size_t start = BeginFrame(out, ConsoleMessage::End);
    Put8(out, exitCode);
    EndFrame(out, start);
}

void EncodeEvent(std::string& out, const ConsoleEvent& event) {
    size_t start = BeginFrame(out, ConsoleMessage::Event);
    Put8(out, static_cast<uint8_t>(event.Kind));
    Put8(out, event.Node);
    Put8(out, event.ExitCode);
    Put8(out, 0);
    Put64(out, static_cast<uint64_t>(event.Time));
    // Written by hand and not with PutText, since that would turn control bytes into question
    // marks where EventText leaves them out. The length is that of the filtered text.
    std::string caller = EventText(event.Caller, ConsoleEventCallerMax);
    Put8(out, static_cast<uint8_t>(caller.size()));
    out += caller;
    PutText(out, event.Line, ConsoleLineMax);
    EndFrame(out, start);
}

void EncodeScreen(std::string& out, const ConsoleScreen& screen) {
    size_t start = BeginFrame(out, ConsoleMessage::Screen);
    PutCursor(out, screen);
    for (uint16_t cell : screen.Cells)
        Put16(out, cell);
    EndFrame(out, start);
}

// Appends what brings a console from before to now: a full Screen when there is no earlier
// picture, else a Cells frame with the runs that differ. When no cell differs the frame still goes
// out with the mode and cursor alone, so a caller who wants silence must compare first.
void EncodeChanges(std::string& out, const ConsoleScreen* before, const ConsoleScreen& now) {
    if (!before) {
        EncodeScreen(out, now);
        return;
    }
    // Where this frame begins; out may already hold others, which must survive if the frame is
    // taken back below.
    size_t mark = out.size();
    size_t start = BeginFrame(out, ConsoleMessage::Cells);
    PutCursor(out, now);
    for (int i = 0; i < ConsoleCells;) {
        if (before->Cells[i] == now.Cells[i]) {
            ++i;
            continue;
        }
        // A run ends at the first stretch of more than MergeGap unchanged cells.
        int end = i + 1;
        // With changes at cells 10, 12 and 15: end starts at 11, cell 12 is one cell away and
        // moves it to 13, and cell 15 is two away and stops the search. The first run is cells 10
        // to 12, the unchanged 11 included, and 15 gets a run of its own.
        for (int j = end; j < ConsoleCells && j - end <= MergeGap; ++j)
            if (before->Cells[j] != now.Cells[j]) end = j + 1;
        Put16(out, static_cast<uint16_t>(i));
        Put16(out, static_cast<uint16_t>(end - i));
        for (int k = i; k < end; ++k)
            Put16(out, now.Cells[k]);
        i = end;
    }
    // With many scattered changes the run headers can outweigh the full picture, and a Cells
    // payload over this size would be refused by the receiver. The unfinished frame is cut off,
    // header and all, and a Screen takes its place.
    if (out.size() - start > ConsoleScreenPayload) {
        out.resize(mark);
        EncodeScreen(out, now);
        return;
    }
    EndFrame(out, start);
}
