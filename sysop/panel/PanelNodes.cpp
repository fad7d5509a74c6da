#include "sysop/panel/PanelNodes.h"

#include "sysop/client/ConsoleLink.h"

#include <cstdio>
#include <unistd.h>

std::vector<int> NodeSocketsIn(const std::string& folder) {
    // The last refusal told, so that a folder rescanned at every change is not reported each time.
    static std::string told;
    std::vector<int> nodes;
    CheckedFolder checked;
    std::string why;
    if (!OpenCheckedFolder(checked, folder, why)) {
        // A folder not made yet is the normal state before the first door starts.
        if (why != told && access(folder.c_str(), F_OK) == 0) std::fprintf(stderr, "warden-panel: %s\n", why.c_str());
        told = why;
        return nodes;
    }
    told.clear();
    for (const NodeSocket& socket : NodeSocketsOf(checked))
        if (socket.Name == NodeSocketName(socket.NameNode)) nodes.push_back(socket.NameNode);
    CloseCheckedFolder(checked);
    return nodes;
}
