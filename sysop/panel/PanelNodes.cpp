#include "sysop/panel/PanelNodes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

std::vector<int> NodeSocketsIn(const std::string& folder) {
    std::vector<int> nodes;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return nodes;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!name.starts_with("node") || !name.ends_with(".sock")) continue;
        std::string digits = name.substr(4, name.size() - 9);
        if (digits.empty() || digits.size() > 3 || digits[0] == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        int node = std::stoi(digits);
        if (node >= 1 && node <= 255) nodes.push_back(node);
    }
    closedir(dir);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}
