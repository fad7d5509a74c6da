// The wire protocol of a node's console socket, between the door and the sysop's consoles (warden-console, the
// browser panel). docs/CONSOLE.md describes it for readers of the bytes.
//
// A stream of frames: a type byte, a 16-bit little-endian payload length, the payload. Every type has a bound on
// its payload; a frame of an unknown type or over its bound is a protocol error and the connection ends. The
// parser and the decoders are pure functions over bytes, so that both ends and the fuzz target run the same code.
#pragma once

#include "platform/core/NodeEvents.h"
#include "platform/core/NodeStatus.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint8_t ConsoleProtocolVersion = 1;
constexpr size_t ConsoleFrameHeader = 3;

enum class ConsoleMessage : uint8_t {
    // From a console to the door.
    Hello = 0x01,     // version, mode, flags, label: the first frame of every connection
    Key = 0x02,       // a PC key: the BIOS key word scan << 8 | character
    CtrlBreak = 0x03, // Ctrl-Break, as the sysop's keyboard gives it
    Take = 0x04,      // take the keyboard (from whoever holds it)
    Release = 0x05,   // give the keyboard up and go on watching
    // From the door to a console.
    Role = 0x81,   // the console's part now: watcher or holder of the keyboard
    Status = 0x82, // the node: program, caller, time left, what the door is doing, who holds the keyboard
    Screen = 0x83, // the whole screen: 80x25 cells and the cursor
    Cells = 0x84,  // the cells that changed since the last screen or cells, and the cursor
    Notice = 0x85, // a line of text for the sysop: refusals, a take-over, a drop
    End = 0x86,    // the door has ended, with its exit code; the door closes the connection after it
    Event = 0x87,  // something the sysop may want to know of as it happens: a caller waiting, a page, a hang-up
};

// What a console asks for in its hello.
enum class ConsoleMode : uint8_t {
    Query = 0,  // one status frame, then the door closes: for listing the nodes
    Watch = 1,  // the screen without the keyboard
    Attach = 2, // the screen and the keyboard if nobody holds it (or TakeOver)
    Events = 3, // Status and Event frames only: no screen, no keys, and no watcher that keeps a door alive
};

enum class ConsoleRole : uint8_t {
    Watcher = 0,
    Holder = 1,
};

namespace HelloFlag {
constexpr uint8_t TakeOver = 0x01; // Attach: take the keyboard even when another console holds it
// Attach: begin as a watcher that may take the keyboard later with a Take frame, even when nobody holds it now. The
// panel attaches so: it holds a node's keyboard only while a browser asks for it.
constexpr uint8_t Standby = 0x02;
constexpr uint8_t Known = TakeOver | Standby;
} // namespace HelloFlag

namespace StatusFlag {
constexpr uint8_t Held = 0x01;          // a console holds the keyboard; the Holder fields say which
constexpr uint8_t LocalTerminal = 0x02; // the door has its own terminal as well
constexpr uint8_t ChatRequested = 0x04; // the caller paged the sysop (the drop file's chat request), still pending
} // namespace StatusFlag

// What an Event frame tells: the node's events, numbered as the wire numbers them.
using ConsoleEventKind = NodeEventKind;

// Bounds of the texts, in bytes. A text is printable ASCII on the wire; the decoders turn anything else into '?'
// so that no console prints a peer's control sequences.
constexpr size_t ConsoleLabelMax = 64;
constexpr size_t ConsoleProgramMax = 32;
constexpr size_t ConsoleCallerMax = 64;
constexpr size_t ConsoleUserMax = 32;
constexpr size_t ConsoleNoticeMax = 200;
constexpr size_t ConsoleLineMax = 64;        // the door's line, as `listen 127.0.0.1:2323` or `fd:0 telnet`
constexpr size_t ConsoleEventCallerMax = 36; // the caller's name in an Event

constexpr int ConsoleColumns = 80;
constexpr int ConsoleRows = 25;
constexpr int ConsoleCells = ConsoleColumns * ConsoleRows;
// The cursor part that opens Screen and Cells: mode, row, column, visible.
constexpr size_t ConsoleCursorBytes = 4;
constexpr size_t ConsoleScreenPayload = ConsoleCursorBytes + ConsoleCells * 2;
// The time left when the door has not published one.
constexpr int32_t TimeLeftUnknown = INT32_MIN;

// The largest payload of any type: a screen.
constexpr size_t ConsoleMaxPayload = ConsoleScreenPayload;

struct ConsoleHello {
    uint8_t Version;
    ConsoleMode Mode;
    uint8_t Flags;
    std::string Label;
};

struct ConsoleStatus {
    uint8_t Node;
    NodeActivity Activity;
    uint8_t Flags; // StatusFlag
    uint32_t DoorPid;
    int32_t TimeLeft;      // seconds, or TimeLeftUnknown
    int64_t ActivitySince; // Unix time (seconds) at which Activity began
    uint16_t Consoles;     // consoles attached, holder and watchers
    uint32_t HolderUid, HolderPid;
    std::string Program, Caller, HolderUser, HolderLabel;
    // Fields a door of this version adds after the holder's label; a shorter Status (an older door) decodes with
    // an empty line and one door.
    std::string Line;
    uint16_t Doors = 1; // doors that serve this node number in the console folder now
};

struct ConsoleEvent {
    ConsoleEventKind Kind;
    uint8_t Node;
    uint8_t ExitCode; // for DoorEnded
    int64_t Time;     // Unix time, seconds
    std::string Caller, Line;
};

// A console's picture of the node's screen. Cells hold the character in the low byte and the PC attribute in the
// high byte, as text memory does; Mode is the video mode (7 draws attributes as the monochrome adapter does).
struct ConsoleScreen {
    uint8_t Mode;
    uint8_t CursorRow, CursorColumn;
    bool CursorVisible;
    uint16_t Cells[ConsoleCells];
};

enum class FrameResult : uint8_t {
    Incomplete, // more bytes are needed
    Complete,   // a frame: Type, Payload, PayloadSize and Size are set
    Invalid,    // an unknown type or a payload over its type's bound: end the connection
};

struct ConsoleFrame {
    ConsoleMessage Type;
    const uint8_t* Payload;
    size_t PayloadSize;
    size_t Size; // bytes the whole frame takes, header included
};

// Finds the frame at the start of bytes.
FrameResult ParseFrame(const uint8_t* bytes, size_t size, ConsoleFrame& frame);
// The bound on a type's payload; 0 with known false for a type that does not exist.
size_t PayloadBound(uint8_t type, bool& known);

// Decoders of the payloads; false for a payload that does not hold what its type must (wrong size, a value out of
// range). Nothing is changed on false.
[[nodiscard]] bool DecodeHello(const uint8_t* payload, size_t size, ConsoleHello& hello);
[[nodiscard]] bool DecodeKey(const uint8_t* payload, size_t size, uint16_t& key);
[[nodiscard]] bool DecodeRole(const uint8_t* payload, size_t size, ConsoleRole& role);
[[nodiscard]] bool DecodeStatus(const uint8_t* payload, size_t size, ConsoleStatus& status);
[[nodiscard]] bool DecodeNotice(const uint8_t* payload, size_t size, std::string& text);
[[nodiscard]] bool DecodeEnd(const uint8_t* payload, size_t size, uint8_t& exitCode);
[[nodiscard]] bool DecodeEvent(const uint8_t* payload, size_t size, ConsoleEvent& event);
// Screen sets every cell; Cells changes the runs it carries. Both set the cursor and mode.
[[nodiscard]] bool ApplyScreen(const uint8_t* payload, size_t size, ConsoleScreen& screen);
[[nodiscard]] bool ApplyCells(const uint8_t* payload, size_t size, ConsoleScreen& screen);

// Encoders append one whole frame to out. Texts are cut to their bound.
void EncodeHello(std::string& out, ConsoleMode mode, uint8_t flags, std::string_view label);
void EncodeKey(std::string& out, uint16_t key);
void EncodeEmpty(std::string& out, ConsoleMessage type); // CtrlBreak, Take, Release
void EncodeRole(std::string& out, ConsoleRole role);
void EncodeStatus(std::string& out, const ConsoleStatus& status);
void EncodeNotice(std::string& out, std::string_view text);
void EncodeEnd(std::string& out, uint8_t exitCode);
// The caller's name loses its control bytes and shows any other byte outside printable ASCII as '?'.
void EncodeEvent(std::string& out, const ConsoleEvent& event);
void EncodeScreen(std::string& out, const ConsoleScreen& screen);
// The cells of now that differ from before, as runs; a whole Screen when that is no longer (or before is null).
void EncodeChanges(std::string& out, const ConsoleScreen* before, const ConsoleScreen& now);

// A text as it may be shown: printable ASCII kept, anything else '?', cut to max bytes.
std::string PrintableText(std::string_view text, size_t max);
// A name as an Event carries it: control bytes dropped, any other byte outside printable ASCII '?', cut to max.
std::string EventText(std::string_view text, size_t max);
