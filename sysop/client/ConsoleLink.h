// A console's connection to a node's door: connect to node<N>.sock, send frames, and take the door's frames as
// they come, bounded as the protocol bounds them.
#pragma once

#include "platform/frontends/ConsoleProtocol.h"

#include <cstdint>
#include <string>

struct ConsoleLink {
    int Fd = -1;
    std::string In;
    bool Closed = false; // the door closed the connection (or it failed)
};

// The socket of a node in a folder.
std::string NodeSocketPath(const std::string& folder, int node);
// Connects without blocking the caller for long; false with errno set when nobody answers.
bool ConnectNode(ConsoleLink& link, const std::string& path);
bool SendAll(ConsoleLink& link, const std::string& bytes);
// Reads what the socket has now into In (at most one buffer's worth); false at the end of the stream.
bool ReadSome(ConsoleLink& link);
// Takes the next whole frame out of In: Complete, Incomplete, or Invalid (the connection is then of no use).
FrameResult NextFrame(ConsoleLink& link, ConsoleMessage& type, std::string& payload);
void CloseLink(ConsoleLink& link);
