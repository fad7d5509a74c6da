/*
 * Finds the folder of the console sockets, judges whether it and the peer of a connection may be
 * used, and makes and reads the sockets' names. OpenConsoleFolder opens the path first and then
 * judges the descriptor, so the verdict holds for the very folder the caller goes on to use. A
 * folder that is refused comes with a reason in why, written for the sysop to read. Nothing is
 * kept between calls: the console group is read from the environment once by ReadConsoleGroup and
 * handed to the folder and peer checks, so it must be read before them.
 */
#include "platform/frontends/ConsoleFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string ConsoleFolder() {
    const char* setting = std::getenv("DOOR_CONSOLE_DIR");
    // A variable set to an empty text counts as unset, here and in the two other settings read
    // below.
    if (setting && *setting) return setting;
    return DefaultConsoleFolder();
}

std::string DefaultConsoleFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/warden";
    // The effective user's number is in the name, so that two users without a runtime folder do
    // not meet in one folder: uid 1000 gets /tmp/warden-1000.
    return "/tmp/warden-" + std::to_string(geteuid());
}

bool ReadConsoleGroup(ConsoleGroup& group, std::string& why) {
    // Cleared before anything can fail, so that a caller who goes on after an error holds a group
    // that admits nobody.
    group = ConsoleGroup{};
    const char* name = std::getenv("DOOR_CONSOLE_GROUP");
    if (!name || !*name) return true;
    struct group gr {};
    struct group* found = nullptr;
    char buffer[4096];
    // A name that is not found is no error to getgrnam_r: it returns 0 and leaves found null, so
    // both must be looked at. The same holds for the lookups by number below.
    if (getgrnam_r(name, &gr, buffer, sizeof buffer, &found) != 0 || !found) {
        why = std::string("DOOR_CONSOLE_GROUP=") + name + " is not a group";
        return false;
    }
    group.Set = true;
    group.Gid = found->gr_gid;
    return true;
}

std::string UserName(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    // The name points into the local buffer; returning it as a std::string copies it before the
    // buffer goes.
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    struct group gr {};
    struct group* found = nullptr;
    char buffer[4096];
    if (getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
    return "gid " + std::to_string(gid);
}

bool UserInGroup(uid_t uid, gid_t gid) {
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found) return false;
    if (found->pw_gid == gid) return true;
    gid_t groups[256];
    int count = static_cast<int>(sizeof groups / sizeof groups[0]);
    // A negative result means that the user has more groups than the array holds. The answer is
    // then no, so an incomplete list never admits an owner.
    if (getgrouplist(found->pw_name, found->pw_gid, groups, &count) < 0) return false;
    for (int i = 0; i < count; ++i)
        if (groups[i] == gid) return true;
    return false;
}

namespace {

std::string ModeText(mode_t mode) {
    char text[8];
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
    // 040755 reads as "0755", 041777 as "1777".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether the owner is one this user of the folder trusts; false with the reason and its cure in why.
bool OwnerTrusted(const struct stat& st, const std::string& folder, const ConsoleGroup& group, FolderUser user,
                  std::string& why) {
    uid_t self = geteuid();
    if (st.st_uid == self || st.st_uid == 0) return true;
    std::string owner = UserName(st.st_uid), me = UserName(self), folderGroup = GroupName(st.st_gid);
    if (user == FolderUser::Door) {
        why = "it belongs to the user " + owner + ", not to this door's user " + me + " or root: give it to " + me +
              " (chown " + me + " " + folder + ") or set DOOR_CONSOLE_DIR to a folder of " + me + "'s";
        return false;
    }
    // Root's console reads and connects, and makes nothing there: a folder of any one user's will do.
    if (self == 0) return true;
    // The folder's group alone is not enough: its owner can change the mode and replace the
    // sockets, so the owner must be a member too.
    if (group.Set && st.st_gid == group.Gid) {
        if (UserInGroup(st.st_uid, group.Gid)) return true;
        why = "it belongs to the user " + owner + ", who is not a member of the console group " + GroupName(group.Gid) +
              " (DOOR_CONSOLE_GROUP): use a folder of a member's, or of " + me + "'s";
        return false;
    }
    // Only the wording differs from here on. With a group set, the folder has the wrong group;
    // without one, the sysop is told how to become the owner or use the folder's group.
    if (group.Set) {
        why = "it belongs to the user " + owner + " and the group " + folderGroup + ", not to " + me +
              ", root or the console group " + GroupName(group.Gid) +
              " (DOOR_CONSOLE_GROUP): give it that group (chgrp " + GroupName(group.Gid) + " " + folder +
              ") or set DOOR_CONSOLE_GROUP=" + folderGroup + " on the doors and here";
        return false;
    }
    why = "it belongs to the user " + owner + ", not to " + me + " or root: run this as " + owner +
          " or root, or, as a member of its group " + folderGroup + ", with DOOR_CONSOLE_GROUP=" + folderGroup +
          " here and on the doors (the README's \"A second sysop\")";
    return false;
}

} // namespace

bool ConsoleFolderTrusted(int folderFd, const std::string& folder, const ConsoleGroup& group, FolderUser user,
                          std::string& why) {
    struct stat st {};
    // Asked of the descriptor and not of the path, which could name another folder by now.
    if (fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "it is not a folder";
        return false;
    }
    if (!OwnerTrusted(st, folder, group, user, why)) return false;
    // Refused whoever owns the folder, root included. The sticky bit does not help, since any user
    // could still put a socket of a node's name there.
    if (st.st_mode & S_IWOTH) {
        why = "every user can write to it (mode " + ModeText(st.st_mode) + "): chmod o-w " + folder;
        return false;
    }
    // Group write is accepted for one group only, the configured one. With mode 0770 and group 50,
    // the folder passes if the console group is set to 50 and is refused otherwise.
    if ((st.st_mode & S_IWGRP) && !(group.Set && st.st_gid == group.Gid)) {
        std::string name = GroupName(st.st_gid);
        why = "its group " + name + " can write to it (mode " + ModeText(st.st_mode) + "): chmod g-w " + folder +
              ", or, if the members of " + name + " are to use the consoles, set DOOR_CONSOLE_GROUP=" + name +
              " on the doors and the consoles";
        return false;
    }
    return true;
}

int OpenConsoleFolder(const std::string& folder, const ConsoleGroup& group, FolderUser user, std::string& why) {
    // O_NOFOLLOW covers the last part of the path only; links in the folders above it are still
    // followed.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder this user may search but not read (mode 0711 for a console of another user) still holds sockets to
    // connect to by name; it cannot be listed.
    if (fd < 0 && errno == EACCES) fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, because the stat and the name lookups below may overwrite errno; it is put
        // back before the return.
        int error = errno;
        why = error == ELOOP || error == ENOTDIR ? "it is a symbolic link or not a folder (a link is not followed)"
                                                 : std::strerror(error);
        struct stat st {};
        // Not even searchable: the user is outside the folder's group (or a folder above it is closed).
        if (error == EACCES && stat(folder.c_str(), &st) == 0)
            why += " (it is the user " + UserName(st.st_uid) + "'s and the group " + GroupName(st.st_gid) +
                   "'s, mode " + ModeText(st.st_mode) + "; " + UserName(geteuid()) + " is not in that group)";
        errno = error;
        return -1;
    }
    if (!ConsoleFolderTrusted(fd, folder, group, user, why)) {
        close(fd);
        // Zero tells the caller that the folder was opened and then refused. OpenFolder looks at
        // errno to tell a lack of descriptors from a folder that breaks the rules, and close could
        // have left a value of its own.
        errno = 0;
        return -1;
    }
    return fd;
}

std::string NodeSocketName(int node) {
    return "node" + std::to_string(node) + ".sock";
}

std::string NodeSocketName(int node, pid_t pid) {
    // Node 3 with process 4711 becomes node3.4711.sock. ParseNodeSocketName must accept whatever
    // both forms make, or RecountDoors misses the door.
    return "node" + std::to_string(node) + "." + std::to_string(pid) + ".sock";
}

namespace {

// A decimal number without a leading zero, at most digits long, at the start of text; its length, or 0.
size_t Number(std::string_view text, size_t digits, long& value) {
    // Reads one digit past the limit on purpose: with a limit of 3, "1234" gives n = 4 and is
    // refused, instead of passing as 123 with a digit left over. The limit also keeps value from
    // overflowing.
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
    // The subtraction cannot wrap: no ending of "node" begins ".sock", so a name that passed both
    // tests has room for the two. "node.sock" leaves an empty middle, which Number refuses.
    std::string_view middle = name.substr(Head.size(), name.size() - Head.size() - Tail.size());
    long number = 0;
    size_t used = Number(middle, 3, number);
    if (used == 0 || number < 1 || number > ConsoleMaxNode) return false;
    std::string_view rest = middle.substr(used);
    if (!rest.empty()) {
        // The second form: a dot and the door's process number.
        long pid = 0;
        // The number must reach the end of the name: ".4711" has 4 digits after the dot and
        // passes, ".12x" has 2 of 3 and fails. For a lone dot both lengths are 0, and the test of
        // pid refuses it.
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
    // In bytes, not in groups. The kernel sets it to the bytes it filled in, hence the division
    // below; if the list cannot be had, the peer is refused.
    socklen_t groupSize = sizeof groups;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &groupSize) != 0) return false;
    for (size_t i = 0; i < groupSize / sizeof(gid_t); ++i)
        if (groups[i] == group.Gid) return true;
    return false;
}
