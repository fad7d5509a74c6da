// Naming the socket and counting the doors of the node in the console folder.
#include "platform/frontends/ConsoleDoors.h"

#include "platform/core/Exit.h"
#include "platform/frontends/ConsoleSocketState.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Consoles {
namespace {

constexpr mode_t FolderMode = 0700;

enum class Probe { Answers, Silent, Unknown };

// Whether a door listens on the socket of that name in the folder. The probe's connection is closed at once; the
// door at the other end sees a connection that ends before its hello. Without a descriptor for the probe it cannot
// be told, and a socket that may be a live door's must not be taken for a dead one's.
Probe Answers(const std::string& name) {
    sockaddr_un address;
    if (!FillAddress(address, InFolder(name))) return Probe::Silent;
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        Warn("cannot look whether a door answers at " + Socket.Folder + "/" + name + ": " + std::strerror(errno));
        return Probe::Unknown;
    }
    int answered = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = errno;
    close(probe);
    return answered == 0 || error == EAGAIN ? Probe::Answers : Probe::Silent;
}

enum class NameState { Free, Live, Unusable };

// A socket left by a door that died is replaced; a live one, or anything that is not a socket, is left alone.
NameState ClearName(const std::string& name) {
    struct stat st {};
    if (fstatat(Socket.FolderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? NameState::Free : NameState::Unusable;
    if (!S_ISSOCK(st.st_mode)) {
        Warn(Socket.Folder + "/" + name + " is not a socket; it is left alone and the node has no console");
        return NameState::Unusable;
    }
    Probe probe = Answers(name);
    if (probe == Probe::Answers) return NameState::Live;
    if (probe == Probe::Unknown) return NameState::Unusable;
    return unlinkat(Socket.FolderFd, name.c_str(), 0) == 0 ? NameState::Free : NameState::Unusable;
}

} // namespace

std::string InFolder(const std::string& name) {
    return "/proc/self/fd/" + std::to_string(Socket.FolderFd) + "/" + name;
}

bool FillAddress(sockaddr_un& address, const std::string& path) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool OpenFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), FolderMode) != 0 && errno != EEXIST) {
        int error = errno;
        std::string user = UserName(geteuid()), group = GroupName(getegid());
        std::string why =
            "cannot create the folder " + folder + ": " + std::strerror(error) + "; the node has no console";
        if (error == EACCES || error == EROFS || error == ENOENT)
            why += ". Make it once for the user " + user + " (install -d -o " + user + " -g " + group + " -m 0750 " +
                   folder + "; the warden package makes " + InstalledConsoleFolders[0] + " and " +
                   InstalledConsoleFolders[1] + "), or set DOOR_CONSOLE_DIR " + "to a folder of " + user + "'s";
        Warn(why);
        return false;
    }
    std::string why;
    int fd = OpenConsoleFolder(folder, Socket.Group, FolderUser::Door, why);
    if (fd < 0 && OutOfDescriptors(errno)) {
        Warn("cannot open the folder " + folder + ": " + why + "; the node has no console");
        return false;
    }
    if (fd < 0) {
        Warn("the folder " + folder + " is not used (" + why +
             "): it must be a real folder of this user or root that no other user can write to; the node has no "
             "console");
        return false;
    }
    Socket.FolderFd = fd;
    return true;
}

void RecountDoors() {
    if (Socket.FolderFd < 0) return;
    int fd = dup(Socket.FolderFd);
    if (fd < 0) return;
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return;
    }
    rewinddir(folder);
    uint16_t doors = 1;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        int node = 0;
        if (name == Socket.Name || !ParseNodeSocketName(name, node) || node != Socket.Node) continue;
        if (doors < UINT16_MAX && Answers(name) == Probe::Answers) ++doors;
    }
    closedir(folder);
    Socket.Doors = doors;
}

bool ChooseName() {
    Socket.Name = NodeSocketName(Socket.Node);
    NameState state = ClearName(Socket.Name);
    if (state != NameState::Live) return state == NameState::Free;
    std::string first = Socket.Folder + "/" + Socket.Name;
    Socket.Name = NodeSocketName(Socket.Node, getpid());
    if (ClearName(Socket.Name) != NameState::Free) return false;
    Warn("the node already has a running door at " + first +
         "; this one is a second door of the node, its console at " + Socket.Folder + "/" + Socket.Name);
    return true;
}

} // namespace Consoles
