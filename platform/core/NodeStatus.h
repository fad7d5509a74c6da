// What the door on this node is doing, as the door kit publishes it for the host front ends (the console socket):
// the node number, the program, the caller, the time left and the door's activity. The kit sets it; the front
// ends only read it, so that they never reach into the kit.
#pragma once

#include <cstdint>
#include <string>

// What the door is doing. The numbers are those of the console protocol's status frame.
enum class NodeActivity : uint8_t {
    Other = 0,            // running its own code
    Starting = 1,         // start-up: the node's records, the caller's line
    HoldingWaiting = 2,   // the holding screen waits for the sysop's key
    PausePrompt = 3,      // a pause prompt waits for the caller
    Chat = 4,             // the sysop chats with the caller
    WaitingForCaller = 5, // the line's first caller has not come yet
};
constexpr uint8_t NodeActivityCount = 6;

// Whether a caller waits for the sysop while the door does this: the holding screen and a pause prompt both keep
// one waiting. The console socket, the panel and the console's list and events all ask this.
constexpr bool CallerWaitsForSysop(NodeActivity activity) {
    return activity == NodeActivity::HoldingWaiting || activity == NodeActivity::PausePrompt;
}

struct NodeStatusState {
    uint8_t Node; // 0 until the kit has read it from the command line
    std::string Program, Caller;
    NodeActivity Activity;
    int64_t ActivitySince; // Unix time, seconds
    bool TimeKnown;
    int32_t TimeLeft;    // seconds left when TimeStampNs was taken
    int64_t TimeStampNs; // host monotonic nanoseconds
    std::string Line;    // the caller's line as the sysop reads it: `listen 127.0.0.1:2323`, `fd:0 telnet`, `local`
    bool ChatRequested;  // the caller paged the sysop and the chat has not begun
    bool CarrierLost;    // the caller's line dropped its carrier
    uint64_t Changes;    // bumped on every change, so that a front end resends lazily
    // Called once the node number is known: the console socket opens then.
    void (*NodeKnown)(uint8_t node);
};
extern NodeStatusState NodeStatus;

// Back to zero; keeps the NodeKnown hook when keepHook is set (a door run keeps its front ends).
void NodeStatusReset(bool keepHook = false);
void SetNodeNumber(uint8_t node);
void SetNodeProgram(const std::string& program);
void SetNodeCaller(const std::string& caller);
void SetNodeActivity(NodeActivity activity);
void SetNodeLine(const std::string& line);
void SetNodeChatRequested(bool requested);
void SetNodeCarrierLost();
// The caller's time left now, in seconds; it counts down on the host's clock from here.
void SetNodeTimeLeft(int32_t seconds);
// The time left now, or false when the kit has not published one.
bool NodeTimeLeft(int32_t& seconds);
