#include "platform/dos/HostFiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Errors of making the new file or renaming it that say the folder, not the file, is in the way.
bool FolderRefuses(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == EXDEV || error == EBUSY;
}

ReplaceResult RewriteInPlace(const std::string& path, const void* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return ReplaceResult{errno, false};
    // A longer old file is cut to the new length once the bytes are over it.
    bool written = WriteAll(fd, data, size) && ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
    ReplaceResult result = written ? ReplaceResult{} : ReplaceResult{errno, true};
    close(fd);
    return result;
}

std::string Why(const std::string& path, const char* what, int error) {
    return path + ": " + what + ": " + std::strerror(error);
}

bool SameFile(const struct stat& a, dev_t device, ino_t inode) {
    return a.st_dev == device && a.st_ino == inode;
}

bool RewriteHeldInPlace(HeldFile& file, std::string_view text, std::string& error) {
    // A longer old file is cut to the new length once the bytes are over it.
    bool written = lseek(file.WriteFd, 0, SEEK_SET) == 0 && WriteAll(file.WriteFd, text.data(), text.size()) &&
                   ftruncate(file.WriteFd, static_cast<off_t>(text.size())) == 0 && fsync(file.WriteFd) == 0;
    if (!written) error = Why(file.Path, "cannot be written", errno);
    return written;
}

// A new file beside the held one, in its folder, under a name nobody has: ".LEAF.xxxxxxxx".
int MakeBeside(const HeldFile& file, std::string& name) {
    constexpr int Tries = 16;
    for (int i = 0; i < Tries; ++i) {
        uint32_t random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", random);
        name = "." + file.Leaf + suffix;
        int fd = openat(file.FolderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ReplaceResult ReplaceHostFile(const std::string& path, const void* data, size_t size) {
    struct stat old;
    bool exists = stat(path.c_str(), &old) == 0;
    if (exists && old.st_nlink > 1) return RewriteInPlace(path, data, size);
    std::string target = path;
    if (exists) {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real)) target = real;
    }
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + (folder.back() == '/' ? "." : "/.") + leaf + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        if (exists && FolderRefuses(errno)) return RewriteInPlace(target, data, size);
        return ReplaceResult{errno, false};
    }
    if (exists) {
        fchmod(fd, old.st_mode & 07777);
        // Keeps the owner and group where this user may; an ordinary user can at most keep the group.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    bool written = WriteAll(fd, data, size) && fsync(fd) == 0;
    int error = errno;
    close(fd);
    if (!written) {
        unlink(temp.c_str());
        return ReplaceResult{error, true};
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        unlink(temp.c_str());
        if (exists && FolderRefuses(error)) return RewriteInPlace(target, data, size);
        return ReplaceResult{error, true};
    }
    return ReplaceResult{};
}

HeldFile::~HeldFile() {
    for (int fd : {Fd, WriteFd, FolderFd})
        if (fd >= 0) close(fd);
}

bool HoldFile(const std::string& path, size_t maxSize, HeldFile& file, std::string& error, bool writable) {
    file.Path = path;
    // Not blocking on a FIFO or a device put at the name: such a file is refused once it is open.
    file.Fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.Fd < 0) {
        error = Why(path, "cannot be read", errno);
        return false;
    }
    struct stat st {};
    if (fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a file";
        return false;
    }
    file.Device = st.st_dev;
    file.Inode = st.st_ino;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(file.Fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Why(path, "cannot be read", errno);
            return false;
        }
        if (n == 0) break;
        file.Text.append(buffer, static_cast<size_t>(n));
        if (file.Text.size() > maxSize) {
            file.TooLarge = true;
            error = path + ": larger than " + std::to_string(maxSize) + " bytes";
            return false;
        }
    }
    // The folder and the name there of the file just read, the links of the name followed once, now.
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) {
        error = Why(path, "cannot be found", errno);
        return false;
    }
    std::string target = real;
    size_t slash = target.rfind('/');
    std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    file.Leaf = target.substr(slash + 1);
    // O_PATH: the folder need not be readable to this user, only passable, as for the file's own open.
    file.FolderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (file.FolderFd < 0) {
        error = Why(path, "its folder cannot be opened", errno);
        return false;
    }
    struct stat there {};
    if (fstatat(file.FolderFd, file.Leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(there, file.Device, file.Inode)) {
        error = path + ": changed while it was read";
        return false;
    }
    if (!writable) {
        file.WriteError = EBADF;
        return true;
    }
    file.WriteFd = openat(file.FolderFd, file.Leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    file.WriteError = file.WriteFd < 0 ? errno : 0;
    if (file.WriteFd >= 0 && (fstat(file.WriteFd, &there) != 0 || !SameFile(there, file.Device, file.Inode))) {
        close(file.WriteFd);
        file.WriteFd = -1;
        file.WriteError = ESTALE;
    }
    return true;
}

bool ReplaceHeldFile(HeldFile& file, std::string_view text, std::string& error) {
    // The name, and the name in its folder, must both still be the file that was read: a link or another file put
    // there meanwhile is not written, and neither is what it points to.
    struct stat named {
    }, there{}, held{};
    if (stat(file.Path.c_str(), &named) != 0 || !SameFile(named, file.Device, file.Inode) ||
        fstatat(file.FolderFd, file.Leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(there, file.Device, file.Inode)) {
        error = file.Path + ": no longer names the file that was read; it is left as it is";
        return false;
    }
    if (file.WriteFd < 0) {
        error = Why(file.Path, "cannot be written", file.WriteError);
        return false;
    }
    if (fstat(file.Fd, &held) != 0) {
        error = Why(file.Path, "cannot be written", errno);
        return false;
    }
    // A second name would keep the old contents under a new file, so the file is written where it is.
    if (held.st_nlink > 1) return RewriteHeldInPlace(file, text, error);
    std::string temp;
    int fd = MakeBeside(file, temp);
    if (fd < 0) {
        if (FolderRefuses(errno)) return RewriteHeldInPlace(file, text, error);
        error = Why(file.Path, "cannot be written", errno);
        return false;
    }
    fchmod(fd, held.st_mode & 07777);
    // Keeps the owner and group where this user may; an ordinary user can at most keep the group.
    if (fchown(fd, held.st_uid, held.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), held.st_gid);
    bool written = WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    int saved = errno;
    close(fd);
    // A rename replaces whatever is at the name by then, a link included, and never writes through it.
    if (written && renameat(file.FolderFd, temp.c_str(), file.FolderFd, file.Leaf.c_str()) == 0) return true;
    if (written) saved = errno;
    unlinkat(file.FolderFd, temp.c_str(), 0);
    // A mount point of its own (EBUSY, EXDEV) or a folder that takes no new name: the file is written where it is.
    if (written && FolderRefuses(saved)) return RewriteHeldInPlace(file, text, error);
    error = Why(file.Path, "cannot be written", saved);
    return false;
}
