// The console socket's frames: the parser's bounds, the decoders' refusals, and the screen's changes carried in
// runs that a console applies back into the door's picture.
#include "platform/frontends/ConsoleProtocol.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Views the string's bytes without copying them, so the pointer holds only while that string lives
// unmodified. Sizes are passed separately because many payloads contain zero bytes.
const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Builds a frame by hand, independently of the encoders: one type byte, the payload length in two
// bytes with the low one first, then the payload. A payload of 300 bytes gives the length bytes 2C
// 01. No bound is checked here, so tests can also build frames that the parser must refuse.
std::string Frame(uint8_t type, const std::string& payload) {
    std::string out;
    out += static_cast<char>(type);
    out += static_cast<char>(payload.size() & 0xFF);
    out += static_cast<char>(payload.size() >> 8);
    return out + payload;
}

// One input buffer and the verdict expected for it. The Bytes member does not clash with the Bytes
// function, since the member is reached only through a case object.
struct ParseCase {
    const char* Name;
    std::string Bytes;
    FrameResult Expected;
    size_t Size; // for Complete
};

// Incomplete means that more input could still make a frame, and Invalid that none could. An
// unknown type is therefore refused from its single byte, and a length over its type's bound from
// the header, without waiting for a payload.
TEST(ConsoleProtocol, ParseFrameBoundsEveryType) {
    // Five bytes in all: 02 02 00 61 1E. Its first four are the header and half the payload, which
    // must read as Incomplete.
    std::string key = Frame(0x02, std::string("\x61\x1E", 2));
    // Literals with a zero byte inside are given an explicit length, as the string would otherwise
    // end at that byte. The shortest event has 14 payload bytes, so its frame is 3 + 14 = 17.
    // Where the next frame has already begun, the size must still be 5, so that a reader knows
    // where to continue.
    const ParseCase cases[] = {
        {"nothing yet", "", FrameResult::Incomplete, 0},
        {"a known type alone", "\x02", FrameResult::Incomplete, 0},
        {"an unknown type at once", "\x07", FrameResult::Invalid, 0},
        {"a door's type number plus one", "\x88", FrameResult::Invalid, 0},
        {"an event at its shortest", Frame(0x87, std::string(14, '\0')), FrameResult::Complete, 17},
        {"an event one over its bound", Frame(0x87, std::string(14 + ConsoleEventCallerMax + ConsoleLineMax + 1, 'e')),
         FrameResult::Invalid, 0},
        {"a header without its payload", key.substr(0, 4), FrameResult::Incomplete, 0},
        {"a whole key", key, FrameResult::Complete, 5},
        {"a whole key and the start of the next", key + "\x03", FrameResult::Complete, 5},
        {"a key over its bound", Frame(0x02, "abc"), FrameResult::Invalid, 0},
        {"a length over the key's bound before the payload came", std::string("\x02\x03\x00", 3), FrameResult::Invalid,
         0},
        {"an empty take", Frame(0x04, ""), FrameResult::Complete, 3},
        {"a take with a payload", Frame(0x04, "x"), FrameResult::Invalid, 0},
        {"a hello at its longest", Frame(0x01, std::string(3 + ConsoleLabelMax, 'a')), FrameResult::Complete,
         6 + ConsoleLabelMax},
        {"a hello one over", Frame(0x01, std::string(4 + ConsoleLabelMax, 'a')), FrameResult::Invalid, 0},
        {"a length of 65535", std::string("\x83\xFF\xFF", 3), FrameResult::Invalid, 0},
        {"a notice at its longest", Frame(0x85, std::string(ConsoleNoticeMax, 'n')), FrameResult::Complete,
         3 + ConsoleNoticeMax},
    };
    for (const ParseCase& c : cases) {
        ConsoleFrame frame{};
        EXPECT_EQ(ParseFrame(Bytes(c.Bytes), c.Bytes.size(), frame), c.Expected) << c.Name;
        // The frame's size is compared only for a complete frame; the other cases carry 0 as a
        // filler.
        if (c.Expected == FrameResult::Complete) {
            EXPECT_EQ(frame.Size, c.Size) << c.Name;
        }
    }
}

// The payload is three fixed bytes, the second the mode and the third the flags, and everything
// after them is the label. There is no length byte for the label, so an empty one is simply a
// payload of three bytes.
TEST(ConsoleProtocol, HelloIsDecodedOrRefusedWhole) {
    struct Case {
        const char* Name;
        std::string Payload;
        bool Ok;
        ConsoleMode Mode;
        std::string Label;
    };
    // Modes 0 to 3 are accepted and 4 is the first one refused. Flag values 1 and 2 are accepted
    // while 4 is refused, so an unknown flag bit fails the hello instead of being ignored.
    const Case cases[] = {
        {"watch", std::string("\x01\x01\x00", 3) + "panel", true, ConsoleMode::Watch, "panel"},
        {"attach with take-over", std::string("\x01\x02\x01", 3), true, ConsoleMode::Attach, ""},
        {"a control sequence in the label is shown as ?", std::string("\x01\x00\x00", 3) + "a\x1B[2Jb", true,
         ConsoleMode::Query, "a?[2Jb"},
        {"events", std::string("\x01\x03\x00", 3) + "warden-panel", true, ConsoleMode::Events, "warden-panel"},
        {"a mode that does not exist", std::string("\x01\x04\x00", 3), false, {}, ""},
        {"attach standing by", std::string("\x01\x02\x02", 3) + "panel", true, ConsoleMode::Attach, "panel"},
        {"a flag that does not exist", std::string("\x01\x01\x04", 3), false, {}, ""},
        {"too short", std::string("\x01\x01", 2), false, {}, ""},
    };
    for (const Case& c : cases) {
        // The fields start with values that no case expects as a label, so a refused hello that
        // had written its label would show.
        ConsoleHello hello{9, ConsoleMode::Query, 0, "untouched"};
        EXPECT_EQ(DecodeHello(Bytes(c.Payload), c.Payload.size(), hello), c.Ok) << c.Name;
        if (c.Ok) {
            EXPECT_EQ(hello.Mode, c.Mode) << c.Name;
            EXPECT_EQ(hello.Label, c.Label) << c.Name;
        } else {
            EXPECT_EQ(hello.Label, "untouched") << c.Name;
        }
    }
}

// Encodes a status, parses and decodes it, then edits the payload to pin which lengths the decoder
// takes: the older end, the present end, and anything longer than the present one.
TEST(ConsoleProtocol, StatusTravelsWholeAndItsTextsAreBounded) {
    ConsoleStatus sent{};
    sent.Node = 255;
    sent.Activity = NodeActivity::HoldingWaiting;
    sent.Flags = StatusFlag::Held | StatusFlag::LocalTerminal;
    sent.DoorPid = 0x12345678;
    // A negative value shows that the sign survives the trip; the next field, 2 to the power 40,
    // shows that more than 32 bits do.
    sent.TimeLeft = -5;
    sent.ActivitySince = int64_t{1} << 40;
    sent.Consoles = 3;
    sent.HolderUid = 1000;
    sent.HolderPid = 4242;
    sent.Program = "warden";
    sent.Caller = std::string(100, 'c'); // over its bound: cut to it
    sent.HolderUser = "sysop";
    sent.HolderLabel = "warden-console on /dev/pts/3";
    sent.Line = "listen 127.0.0.1:2323";
    sent.Doors = 2;
    std::string out;
    EncodeStatus(out, sent);
    ConsoleFrame frame{};
    ASSERT_EQ(ParseFrame(Bytes(out), out.size(), frame), FrameResult::Complete);
    // The encoder's output must be exactly one frame, with no bytes after it.
    ASSERT_EQ(frame.Size, out.size());
    ConsoleStatus got{};
    ASSERT_TRUE(DecodeStatus(frame.Payload, frame.PayloadSize, got));
    EXPECT_EQ(got.Node, 255);
    EXPECT_EQ(got.Activity, NodeActivity::HoldingWaiting);
    EXPECT_EQ(got.Flags, sent.Flags);
    EXPECT_EQ(got.DoorPid, sent.DoorPid);
    EXPECT_EQ(got.TimeLeft, -5);
    EXPECT_EQ(got.ActivitySince, sent.ActivitySince);
    EXPECT_EQ(got.Consoles, 3);
    EXPECT_EQ(got.HolderUid, 1000u);
    EXPECT_EQ(got.HolderPid, 4242u);
    EXPECT_EQ(got.Program, "warden");
    EXPECT_EQ(got.Caller, std::string(ConsoleCallerMax, 'c'));
    EXPECT_EQ(got.HolderUser, "sysop");
    EXPECT_EQ(got.HolderLabel, sent.HolderLabel);
    EXPECT_EQ(got.Line, "listen 127.0.0.1:2323");
    EXPECT_EQ(got.Doors, 2);

    // A copy that can be edited. The older form drops the tail of 1 length byte, 21 bytes of line
    // text and 2 bytes for the count of doors, 24 in all.
    std::string payload(reinterpret_cast<const char*>(frame.Payload), frame.PayloadSize);
    // A door before the line and the count of doors ended the payload at the holder's label.
    std::string older = payload.substr(0, payload.size() - (1 + sent.Line.size() + 2));
    // The activity is the payload's second byte, and its count is the first value past the valid
    // ones.
    std::string badActivity = payload;
    badActivity[1] = static_cast<char>(NodeActivityCount);
    // One stray byte after the older end is neither the older form nor the full one. The payload
    // less its last byte is likewise between the two, so both must be refused.
    std::string trailing = older + "x";
    std::string shortText = payload.substr(0, payload.size() - 1);
    for (const std::string* bad : {&badActivity, &trailing, &shortText})
        EXPECT_FALSE(DecodeStatus(Bytes(*bad), bad->size(), got));

    // With the tail absent, the line decodes as empty and the count of doors as 1, not 0.
    ConsoleStatus old{};
    ASSERT_TRUE(DecodeStatus(Bytes(older), older.size(), old));
    EXPECT_EQ(old.HolderLabel, sent.HolderLabel);
    EXPECT_EQ(old.Line, "");
    EXPECT_EQ(old.Doors, 1);

    // A later door's fields after these are skipped.
    std::string later = payload + std::string(10, 'z');
    // Extra bytes are tolerated only after the complete present form, unlike the single byte after
    // the older end that was refused above.
    ConsoleStatus newer{};
    ASSERT_TRUE(DecodeStatus(Bytes(later), later.size(), newer));
    EXPECT_EQ(newer.Line, sent.Line);
    EXPECT_EQ(newer.Doors, 2);
}

TEST(ConsoleProtocol, StatusCarriesWaitingForACallerAndThePage) {
    ConsoleStatus sent{};
    sent.Node = 3;
    sent.Activity = NodeActivity::WaitingForCaller;
    sent.Flags = StatusFlag::ChatRequested;
    // The first part is 15 bytes, the last of them an escape character. With 80 more the line has
    // 95 and must be cut. The escape becomes one question mark, so it still counts towards the
    // bound and ConsoleLineMax - 15 letters remain.
    sent.Line = std::string("pty /dev/pts/3\x1B", 15) + std::string(80, 'l');
    std::string out;
    EncodeStatus(out, sent);
    ConsoleFrame frame{};
    ASSERT_EQ(ParseFrame(Bytes(out), out.size(), frame), FrameResult::Complete);
    ConsoleStatus got{};
    ASSERT_TRUE(DecodeStatus(frame.Payload, frame.PayloadSize, got));
    EXPECT_EQ(got.Activity, NodeActivity::WaitingForCaller);
    EXPECT_EQ(got.Flags, StatusFlag::ChatRequested);
    EXPECT_EQ(got.Line, "pty /dev/pts/3?" + std::string(ConsoleLineMax - 15, 'l'));
}

// A caller's name is cleaned differently from a label: control bytes vanish instead of turning
// into question marks, while bytes above ASCII are replaced one for one.
TEST(ConsoleProtocol, EventTravelsWholeWithItsCallerCleaned) {
    struct Case {
        const char* Name;
        std::string Caller;
        std::string Shown;
    };
    // The name with the byte E9 is joined from two literals because a hex escape takes every hex
    // digit that follows, and the letter e would be read as part of it.
    const Case cases[] = {
        {"a plain name", "Joe Caller", "Joe Caller"},
        {"control bytes are dropped", "Jo\x1B[2Je\x7F\r\n", "Jo[2Je"},
        {"bytes past ASCII become ?", std::string("Ren\xE9") + "e", "Ren?e"},
        {"a long name is cut to its bound", std::string(50, 'n'), std::string(ConsoleEventCallerMax, 'n')},
    };
    for (const Case& c : cases) {
        // The time is negative and beyond 32 bits, so losing either the sign or the upper half
        // would be noticed.
        ConsoleEvent sent{ConsoleEventKind::DoorEnded, 7, 42, -(int64_t{1} << 33), c.Caller, "fd:0 telnet"};
        std::string out;
        EncodeEvent(out, sent);
        ConsoleFrame frame{};
        ASSERT_EQ(ParseFrame(Bytes(out), out.size(), frame), FrameResult::Complete) << c.Name;
        ASSERT_EQ(frame.Type, ConsoleMessage::Event) << c.Name;
        ConsoleEvent got{};
        ASSERT_TRUE(DecodeEvent(frame.Payload, frame.PayloadSize, got)) << c.Name;
        EXPECT_EQ(got.Kind, ConsoleEventKind::DoorEnded) << c.Name;
        EXPECT_EQ(got.Node, 7) << c.Name;
        EXPECT_EQ(got.ExitCode, 42) << c.Name;
        EXPECT_EQ(got.Time, sent.Time) << c.Name;
        EXPECT_EQ(got.Caller, c.Shown) << c.Name;
        EXPECT_EQ(got.Line, "fd:0 telnet") << c.Name;
    }
}

TEST(ConsoleProtocol, EventIsRefusedWhole) {
    ConsoleEvent sent{ConsoleEventKind::CallerHungUp, 1, 0, 100, "Joe", "local"};
    std::string out;
    EncodeEvent(out, sent);
    // Strips the frame header, as the decoder takes the payload alone.
    std::string payload = out.substr(ConsoleFrameHeader);
    std::string noKind = payload, unknownKind = payload, longCaller = payload;
    // The kind is the first byte and counts from 1, so 0 and the number of rows plus one are the
    // nearest values outside the range. Twelve fixed bytes come before the texts, which puts the
    // caller's length byte at offset 12.
    noKind[0] = 0;
    unknownKind[0] = static_cast<char>(NodeEventRows().size() + 1);
    longCaller[12] = static_cast<char>(ConsoleEventCallerMax + 1);
    const struct {
        const char* Name;
        std::string Payload;
    } cases[] = {
        {"kind 0", noKind},
        {"a kind after the last", unknownKind},
        {"a caller's length over its bound", longCaller},
        {"a trailing byte", payload + "x"},
        {"the line cut short", payload.substr(0, payload.size() - 1)},
        {"no texts at all", payload.substr(0, 12)},
    };
    for (const auto& c : cases) {
        // Filled with values unlike the sent event, so that a decoder which stored the caller
        // before finding the error would be caught.
        ConsoleEvent got{ConsoleEventKind::TimeNearlyUp, 9, 9, 9, "untouched", ""};
        EXPECT_FALSE(DecodeEvent(Bytes(c.Payload), c.Payload.size(), got)) << c.Name;
        EXPECT_EQ(got.Caller, "untouched") << c.Name;
    }
}

// Each cell holds the character in its low byte and the attribute in its high byte: 0x0720 is a
// space in attribute 07. The cursor stays at row 0, column 0 and hidden, which later checks rely
// on.
ConsoleScreen BlankScreen() {
    ConsoleScreen s{};
    s.Mode = 3;
    for (uint16_t& cell : s.Cells)
        cell = 0x0720;
    return s;
}

// Encodes a run of equal cells: start, count and then the cells, each in two bytes with the low
// one first. A run takes 4 + 2 * count bytes, and nothing stops a caller from building one that
// leaves the screen.
std::string CellRun(uint16_t start, uint16_t count, uint16_t cell) {
    std::string out;
    out += static_cast<char>(start & 0xFF);
    out += static_cast<char>(start >> 8);
    out += static_cast<char>(count & 0xFF);
    out += static_cast<char>(count >> 8);
    for (int i = 0; i < count; ++i) {
        out += static_cast<char>(cell & 0xFF);
        out += static_cast<char>(cell >> 8);
    }
    return out;
}

TEST(ConsoleProtocol, CellsWithABadRunLeaveThePictureAlone) {
    // After the leading 03 come row 5, column 6 and visibility 1, the position that the accepted
    // cases must end with.
    const std::string cursor("\x03\x05\x06\x01", 4);
    struct Case {
        const char* Name;
        std::string Payload;
        bool Ok;
    };
    // Cells are numbered from 0 to 1999, so a run of two from 1999 goes one too far. The run of
    // three cells is 10 bytes long and cut to 8, which leaves its third cell out. Row 0x19 is 25,
    // one below the last row, 24.
    const Case cases[] = {
        {"one good run", cursor + CellRun(0, 2, 0x1E41), true},
        {"the last cell", cursor + CellRun(1999, 1, 0x1E41), true},
        {"a run of no cells", cursor + CellRun(0, 0, 0), false},
        {"a run past the screen's end", cursor + CellRun(1999, 2, 0x1E41), false},
        {"a good run then one cut short", cursor + CellRun(0, 1, 0x1E41) + CellRun(5, 3, 0x1E41).substr(0, 8), false},
        {"a run header cut short", cursor + CellRun(0, 1, 0x1E41) + "\x05", false},
        {"a cursor below the screen", std::string("\x03\x19\x00\x01", 4), false},
        {"a cursor visibility that is not 0 or 1", std::string("\x03\x00\x00\x02", 4), false},
    };
    for (const Case& c : cases) {
        ConsoleScreen screen = BlankScreen();
        bool ok = ApplyCells(Bytes(c.Payload), c.Payload.size(), screen);
        EXPECT_EQ(ok, c.Ok) << c.Name;
        // Some refused payloads begin with a good run that would put 0x1E41 in cell 0. Finding the
        // blank cell and row 0 there proves that nothing is applied until the whole payload has
        // been checked.
        if (!ok) {
            EXPECT_EQ(screen.Cells[0], 0x0720) << c.Name;
            EXPECT_EQ(screen.CursorRow, 0) << c.Name;
        } else {
            EXPECT_EQ(screen.CursorRow, 5) << c.Name;
            EXPECT_EQ(screen.CursorColumn, 6) << c.Name;
        }
    }
}

// Applies one encoded frame of changes to a console's picture, as the console does.
bool ApplyFrame(const std::string& out, ConsoleScreen& screen, ConsoleMessage& type) {
    ConsoleFrame frame{};
    // Bytes left over after the frame count as failure, so the encoder must produce a single
    // frame. The type is left as it was in that case.
    if (ParseFrame(Bytes(out), out.size(), frame) != FrameResult::Complete || frame.Size != out.size()) return false;
    type = frame.Type;
    if (frame.Type == ConsoleMessage::Screen) return ApplyScreen(frame.Payload, frame.PayloadSize, screen);
    return frame.Type == ConsoleMessage::Cells && ApplyCells(frame.Payload, frame.PayloadSize, screen);
}

TEST(ConsoleProtocol, ChangesCarryOnlyWhatChangedAndRebuildTheScreen) {
    struct Case {
        const char* Name;
        std::vector<int> Changed; // cell indexes that change
        ConsoleMessage Type;
        size_t MaxBytes;
    };
    // Every second index, 1000 cells in all. Bridging the gaps would make one run of 1999 cells, 4
    // + 2 * 1999 = 4002 bytes besides the header and cursor.
    std::vector<int> every;
    for (int i = 0; i < ConsoleCells; i += 2)
        every.push_back(i);
    // The bounds add a 3-byte header, 4 bytes for the cursor, and 4 + 2 * count for each run.
    // Sending the unchanged cell between 10 and 12 costs 2 bytes where a second run header would
    // cost 4, so one run of three cells is the shorter form.
    const Case cases[] = {
        {"nothing: the cursor alone", {}, ConsoleMessage::Cells, 3 + 4},
        {"one cell", {42}, ConsoleMessage::Cells, 3 + 4 + 4 + 2},
        {"two neighbours with one cell between are one run", {10, 12}, ConsoleMessage::Cells, 3 + 4 + 4 + 6},
        {"two cells far apart are two runs", {0, 1999}, ConsoleMessage::Cells, 3 + 4 + 2 * (4 + 2)},
        {"every other cell is cheaper as a whole screen", every, ConsoleMessage::Screen, 3 + ConsoleScreenPayload},
    };
    for (const Case& c : cases) {
        ConsoleScreen before = BlankScreen(), now = BlankScreen();
        now.CursorRow = 24;
        now.CursorColumn = 79;
        now.CursorVisible = true;
        // The attribute 4E differs from the blank cell's 07, so each listed cell really changes,
        // and the index in the low bits exposes a cell that lands in the wrong place.
        for (int i : c.Changed)
            now.Cells[i] = static_cast<uint16_t>(0x4E00 | (i & 0x7F));
        std::string out;
        EncodeChanges(out, &before, now);
        EXPECT_LE(out.size(), c.MaxBytes) << c.Name;
        // Changes are relative to the earlier picture, so the console must start from the same one
        // the encoder compared with.
        ConsoleScreen console = before;
        ConsoleMessage type{};
        ASSERT_TRUE(ApplyFrame(out, console, type)) << c.Name;
        EXPECT_EQ(type, c.Type) << c.Name;
        EXPECT_EQ(0, std::memcmp(console.Cells, now.Cells, sizeof now.Cells)) << c.Name;
        EXPECT_EQ(console.CursorRow, 24) << c.Name;
        EXPECT_EQ(console.CursorColumn, 79) << c.Name;
        EXPECT_TRUE(console.CursorVisible) << c.Name;
    }
}

TEST(ConsoleProtocol, RandomChangesAppliedInTurnFollowTheDoorsScreen) {
    // A fixed seed repeats the same sequence on each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(7);
    ConsoleScreen door = BlankScreen(), console{};
    std::string out;
    // Without an earlier picture to compare with, the encoder must send the whole screen; the
    // console here starts zeroed, not blank.
    EncodeChanges(out, nullptr, door);
    ConsoleMessage type{};
    ASSERT_TRUE(ApplyFrame(out, console, type));
    ASSERT_EQ(type, ConsoleMessage::Screen);
    for (int step = 0; step < 200; ++step) {
        // The console's picture is carried from step to step and never reset, so it must equal
        // this copy before the next changes can apply correctly.
        ConsoleScreen before = door;
        int changes = static_cast<int>(random() % 300);
        for (int k = 0; k < changes; ++k)
            door.Cells[random() % ConsoleCells] = static_cast<uint16_t>(random());
        door.CursorRow = static_cast<uint8_t>(random() % ConsoleRows);
        door.CursorColumn = static_cast<uint8_t>(random() % ConsoleColumns);
        // ApplyFrame accepts only one frame filling the buffer, so nothing from the previous step
        // may remain.
        out.clear();
        EncodeChanges(out, &before, door);
        ASSERT_TRUE(ApplyFrame(out, console, type)) << "step " << step;
        ASSERT_EQ(0, std::memcmp(console.Cells, door.Cells, sizeof door.Cells)) << "step " << step;
    }
}

} // namespace
