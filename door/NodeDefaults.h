// The records a new node gets: what every maker of node records (the node-file tool, warden-run, a door's own
// start from a BBS's drop file) starts from before it writes the fields it knows.
#pragma once

#include "door/NodeFiles.h"

// Records of zeros but for the defaults of the fields' rows (door/NodeFields.cpp). A configuration names no
// drop-file folder: that is the node's own.
void DefaultNodeConfig(NodeConfigRecord& config);
void DefaultDropFile(DropFileRecord& drop);
