/*
 * Picks the console folder's path from the environment, opens it and checks the open descriptor,
 * builds and parses the socket names in it, and checks who is at the other end of a connection.
 * The functions share no state but the ConsoleGroup that callers pass along: ReadConsoleGroup
 * fills it first, since the folder check and the peer check both decide by it. Nothing here
 * creates the folder.
 */
#include "platform/frontends/ConsoleFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

std::string ConsoleFolder() {
    const char* setting = std::getenv("DOOR_CONSOLE_DIR");
    // An empty variable counts as unset, here and for XDG_RUNTIME_DIR. This path is taken as it
    // stands, with no subfolder added.
    if (setting && *setting) return setting;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/warden";
    return "/tmp/warden-" + std::to_string(geteuid());
}

bool ReadConsoleGroup(ConsoleGroup& group, std::string& why) {
    group = ConsoleGroup{};
    const char* name = std::getenv("DOOR_CONSOLE_GROUP");
    if (!name || !*name) return true;
    struct group gr {};
    struct group* found = nullptr;
    char buffer[4096];
    // A name without an entry gives 0 and a null result, so the return value alone does not tell.
    if (getgrnam_r(name, &gr, buffer, sizeof buffer, &found) != 0 || !found) {
        why = std::string("DOOR_CONSOLE_GROUP=") + name + " is not a group";
        return false;
    }
    group.Set = true;
    group.Gid = found->gr_gid;
    return true;
}

bool ConsoleFolderTrusted(int folderFd, const ConsoleGroup& group, std::string& why) {
    struct stat st {};
    // Looks at the open descriptor, not the path, so the folder checked is the one that was opened
    // even if the path is renamed meanwhile.
    if (fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "it is not a folder";
        return false;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        why = "it belongs to uid " + std::to_string(st.st_uid) + ", not to this user or root";
        return false;
    }
    if (st.st_mode & S_IWOTH) {
        why = "every user can write to it";
        return false;
    }
    // Set has to be tested too: Gid is 0 when no group is configured and would otherwise match a
    // folder of group 0.
    if ((st.st_mode & S_IWGRP) && !(group.Set && st.st_gid == group.Gid)) {
        why = "its group (gid " + std::to_string(st.st_gid) + ") can write to it";
        return false;
    }
    return true;
}

int OpenConsoleFolder(const std::string& folder, const ConsoleGroup& group, std::string& why) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder this user may search but not read (mode 0711 for a console of another user) still holds sockets to
    // connect to by name; it cannot be listed.
    if (fd < 0 && errno == EACCES) fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP || errno == ENOTDIR ? "it is a symbolic link or not a folder (a link is not followed)"
                                                 : std::strerror(errno);
        return -1;
    }
    if (!ConsoleFolderTrusted(fd, group, why)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string NodeSocketName(int node) {
    return "node" + std::to_string(node) + ".sock";
}

std::string NodeSocketName(int node, pid_t pid) {
    return "node" + std::to_string(node) + "." + std::to_string(pid) + ".sock";
}

namespace {

// A decimal number without a leading zero, at most digits long, at the start of text; its length, or 0.
size_t Number(std::string_view text, size_t digits, long& value) {
    // Reads up to one digit more than allowed, so that a longer number is refused and not cut:
    // with digits 3, "1234" stops at n = 4 and gives 0.
    size_t n = 0;
    value = 0;
    while (n < text.size() && n < digits + 1 && text[n] >= '0' && text[n] <= '9')
        value = value * 10 + (text[n++] - '0');
    if (n == 0 || n > digits || text[0] == '0') return 0;
    return n;
}

} // namespace

bool ParseNodeSocketName(std::string_view name, int& node) {
    constexpr std::string_view Head = "node", Tail = ".sock";
    if (!name.starts_with(Head) || !name.ends_with(Tail)) return false;
    // Head and Tail cannot overlap, so a name that passed both tests has at least 9 characters and
    // the subtraction does not wrap.
    std::string_view middle = name.substr(Head.size(), name.size() - Head.size() - Tail.size());
    long number = 0;
    size_t used = Number(middle, 3, number);
    if (used == 0 || number < 1 || number > ConsoleMaxNode) return false;
    std::string_view rest = middle.substr(used);
    // "node12.345.sock" leaves ".345", whose 3 digits must fill all but the dot. For a lone "."
    // both lengths are 0, and pid < 1 refuses it.
    if (!rest.empty()) {
        // The second form: a dot and the door's process number.
        long pid = 0;
        if (rest[0] != '.' || Number(rest.substr(1), 10, pid) != rest.size() - 1 || pid < 1) return false;
    }
    node = static_cast<int>(number);
    return true;
}

bool ConsolePeerAllowed(int fd, const ConsoleGroup& group, ucred& peer) {
    peer = ucred{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    if (peer.uid == 0 || peer.uid == geteuid()) return true;
    if (!group.Set) return false;
    if (peer.gid == group.Gid) return true;
    // The peer's supplementary groups as the kernel has them at connect time.
    gid_t groups[256];
    // In bytes: the kernel replaces it with the size it filled in. A list too long for the array
    // fails the call, and the peer is refused.
    socklen_t groupSize = sizeof groups;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &groupSize) != 0) return false;
    for (size_t i = 0; i < groupSize / sizeof(gid_t); ++i)
        if (groups[i] == group.Gid) return true;
    return false;
}
