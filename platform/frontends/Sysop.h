// Whether a sysop can see and answer the node: the door has its own terminal, or a console is attached to the
// node's console socket.
#pragma once

// True while the door has its own terminal or any console (watcher or holder) is attached.
bool SysopPresent();
