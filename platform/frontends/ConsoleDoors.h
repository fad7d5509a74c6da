// The socket's name in the console folder and the other doors of the same node number beside it.
#pragma once

#include <string>
#include <sys/un.h>

namespace Consoles {

// Opens and checks the folder by the console folder's rules.
bool OpenFolder(const std::string& folder);
// The socket's name: node<N>.sock, or with that one held by a live door, a name of this door's own beside it.
bool ChooseName();
// The path of a name in the checked folder, through the folder's descriptor, so that nothing between the check
// and the use can swap the folder for another.
std::string InFolder(const std::string& name);
bool FillAddress(sockaddr_un& address, const std::string& path);
// The doors of this node number in the folder: this one, and every other socket of the node's names that
// answers. Looked at when a console says hello, which is when a count can be read.
void RecountDoors();

} // namespace Consoles
