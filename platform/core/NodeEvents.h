// The node's events: what the door kit tells, at the moment it happens, of a caller the sysop may want to hear of
// (a caller who waits, a page, the two-minute warning, a hang-up), and the end of the door. One table holds every
// kind's facts: its number on the console protocol's wire, its name for the sysop's programs (`events`, `notify`,
// the panel), whether it summons the sysop, and its text. The kit publishes through the platform; a front end that
// listens (the console socket) carries the event on.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The numbers are those of the console protocol's Event frame.
enum class NodeEventKind : uint8_t {
    CallerWaiting = 1, // the caller waits for the sysop: the holding screen, a pause prompt
    CallerPaged = 2,   // the caller paged the sysop
    SysopAnswered = 3, // the sysop answered a waiting caller (a key from the holder or the door's terminal)
    CallerHungUp = 4,  // the caller's carrier was lost
    TimeNearlyUp = 5,  // the kit's two-minute warning: the caller's time left fell to TimeWarningSeconds
    DoorEnded = 6,     // the door ended; the event's exit code says how
};

struct NodeEventRow {
    NodeEventKind Kind;
    std::string_view Name; // "waiting": the word of `events`' JSON, notify's WARDEN_EVENT and the panel's page
    bool Summons;          // a caller waits for the sysop: notify runs its program, the panel calls for attention
    std::string_view Text; // after the caller's name: "Ada is waiting for the sysop"
};

// Every kind, in the order of their numbers.
std::span<const NodeEventRow> NodeEventRows();
// The row of a number from the wire; null for a number that is no kind.
const NodeEventRow* FindNodeEvent(uint8_t number);
const NodeEventRow& NodeEventOf(NodeEventKind kind);

// The caller's time left at which the kit warns the caller, and the sysop hears of it: two minutes.
constexpr int32_t TimeWarningSeconds = 120;

// The kit tells an event where it happens; the listener (the console socket, when it is open) hears of it at once.
void PublishNodeEvent(NodeEventKind kind);
// One listener at most; null for none.
void ListenToNodeEvents(void (*listener)(NodeEventKind kind));
