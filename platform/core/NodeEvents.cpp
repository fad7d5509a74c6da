/*
 * Keeps a constant table of event rows, found by direct index, and passes each published event
 * straight to one registered callback.
 */
#include "platform/core/NodeEvents.h"

#include <array>

namespace {

constexpr std::array<NodeEventRow, 6> Rows{{
    {NodeEventKind::CallerWaiting, "waiting", true, "is waiting for the sysop"},
    {NodeEventKind::CallerPaged, "paged", true, "paged the sysop"},
    {NodeEventKind::SysopAnswered, "answered", false, "was answered by the sysop"},
    {NodeEventKind::CallerHungUp, "hung-up", false, "hung up"},
    {NodeEventKind::TimeNearlyUp, "time-nearly-up", false, "has two minutes left"},
    {NodeEventKind::DoorEnded, "ended", false, "has left the door"},
}};

// Both lookups index by number minus one, so a row out of order must stop the build.
constexpr bool InNumberOrder() {
    for (size_t i = 0; i < Rows.size(); ++i)
        if (static_cast<size_t>(Rows[i].Kind) != i + 1) return false;
    return true;
}
static_assert(InNumberOrder(), "the rows are found by their number");

void (*Listener)(NodeEventKind) = nullptr;

} // namespace

std::span<const NodeEventRow> NodeEventRows() {
    return Rows;
}

const NodeEventRow* FindNodeEvent(uint8_t number) {
    // Number 4 gives Rows[3], the hang-up; 0 and 7 give null.
    return number >= 1 && number <= Rows.size() ? &Rows[number - 1] : nullptr;
}

const NodeEventRow& NodeEventOf(NodeEventKind kind) {
    // Unchecked, unlike FindNodeEvent: kind must be a declared enumerator.
    return Rows[static_cast<size_t>(kind) - 1];
}

void PublishNodeEvent(NodeEventKind kind) {
    // Runs the listener before returning; with none set, the event is dropped, not queued.
    if (Listener) Listener(kind);
}

void ListenToNodeEvents(void (*listener)(NodeEventKind kind)) {
    Listener = listener;
}
