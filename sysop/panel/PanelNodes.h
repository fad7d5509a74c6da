// The panel's side of the nodes: one watcher connection to each running node's console socket, the screen and
// status it keeps from what the door sends, and the keyboard requests it makes for the browsers.
#pragma once

#include "platform/frontends/ConsoleProtocol.h"
#include "platform/frontends/Terminal.h"
#include "sysop/panel/PanelScreen.h"

#include <cstdint>
#include <string>
#include <vector>

struct PanelNodeStatus {
    std::string Program;
    std::string Caller;
    // The door's line (`listen 127.0.0.1:2323`, `fd:0 telnet`), and how many doors serve this node number now: more
    // than one is a second call to a running node, which has a socket of its own (node<N>.<pid>.sock).
    std::string Line;
    int Doors = 1;
    // The caller paged the sysop, and the page is pending.
    bool Paged = false;
    int SecondsLeft = -1;
    // What the door does now: "holding" (the holding screen waits for the sysop), "pause" (a pause prompt),
    // "chat", "starting", "waiting" (for its caller: the line's first caller has not come yet), or "other".
    std::string Doing = "other";
    // How long the door has waited for the sysop, in seconds; -1 when it does not wait.
    int WaitingSeconds = -1;
    // Who holds the node's keyboard, as the door names them; empty when nobody does.
    std::string Holder;
    // This panel holds it.
    bool HeldByPanel = false;
    bool Ended = false;
    int ExitCode = -1;
};

// What one batch of the door's bytes changed.
struct NodeChanges {
    bool Screen = false;
    bool Status = false;
    bool Ended = false;
    // The connection cannot go on (a broken frame, a refusal); the node is dropped.
    bool Broken = false;
    std::string Message;
    // The door's events, every one, in order: the pages hear of each.
    std::vector<ConsoleEvent> Events;
};

// One node as the panel sees it. The protocol's own state of the connection lives in Link.
struct NodeLinkState;
struct PanelNode {
    int Number = 0;
    PanelScreen Screen = BlankPanelScreen();
    PanelNodeStatus Status;
    NodeLinkState* Link = nullptr;
};

// The node numbers whose sockets node<N>.sock are in the folder now, in order. The folder is checked as the doors
// check it; a folder that fails the check holds no nodes, and the reason goes to standard error once.
std::vector<int> NodeSocketsIn(const std::string& folder);

// Connects to node's socket node<N>.sock in folder as a watcher, after checking the folder, that the name is a
// socket and not a link, and that the door behind it runs as the panel's own user or root (or, with
// DOOR_CONSOLE_GROUP, as that group). Returns the connected descriptor, or -1 with the reason in error. The door's
// Status must then name the same node, or LinkReceive breaks the link.
int ConnectWatcher(const std::string& folder, int node, std::string& error);
// The bytes that open the connection as a watcher.
std::string LinkOpen(PanelNode& node);
// Takes the door's bytes into the node's screen and status; reply gets whatever must be sent back.
NodeChanges LinkReceive(PanelNode& node, const char* data, size_t size, std::string& reply);
// The bytes that take the node's keyboard for the panel (from whoever holds it), give it back, and press a key.
std::string LinkTakeKeyboard(PanelNode& node);
std::string LinkReleaseKeyboard(PanelNode& node);
std::string LinkKey(PanelNode& node, const MappedKey& key);
void LinkClose(PanelNode& node);
// What the pages are told of one of the door's events, as JSON: its name, whether it calls the sysop and its text
// from the table of event kinds, so that a kind the page has never heard of is shown as it is.
std::string EventMessage(int node, const ConsoleEvent& event);
