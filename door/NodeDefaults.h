// The records a new node gets: what every maker of node records (the node-file tool, warden-run, a door's own
// start from a BBS's drop file) starts from before it writes the fields it knows.
#pragma once

#include "door/NodeFiles.h"

// A configuration of zeros but for the status bar in white on blue with the caller's name in yellow, on COM1. It
// names no drop-file folder: that is the node's own.
void DefaultNodeConfig(NodeConfigRecord& config);
// A drop file of zeros but for a local caller with an hour left, ANSI, the status bar on.
void DefaultDropFile(DropFileRecord& drop);
