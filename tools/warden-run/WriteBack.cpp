#include "tools/warden-run/WriteBack.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Why(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

// The file rewritten in its place: not atomic, but the only way left when its folder takes no new file.
bool RewriteInPlace(const std::string& path, std::string_view text, std::string& error) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = Why(path, "cannot be written");
        return false;
    }
    bool ok = WriteAll(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0 && fsync(fd) == 0;
    if (!ok) error = Why(path, "cannot be written");
    close(fd);
    return ok;
}

// Errors of mkstemp or rename that say the folder, not the file, is in the way.
bool FolderRefuses(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == EXDEV || error == EBUSY;
}

} // namespace

bool ReplaceTextFile(const std::string& path, std::string_view text, std::string& error) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) {
        error = Why(path, "cannot be found");
        return false;
    }
    std::string target = real;
    struct stat old {};
    if (stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        error = path + ": not a file";
        return false;
    }
    if (access(target.c_str(), W_OK) != 0) {
        error = Why(path, "cannot be written");
        return false;
    }
    std::string temp = target.substr(0, target.rfind('/') + 1) + "." + target.substr(target.rfind('/') + 1) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        if (FolderRefuses(errno)) return RewriteInPlace(target, text, error);
        error = Why(path, "cannot be written");
        return false;
    }
    fchmod(fd, old.st_mode & 07777);
    // Keeps the BBS's owner and group where this user may; an ordinary user can at most keep the group.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    bool written = WriteAll(fd, text) && fsync(fd) == 0;
    int saved = errno;
    close(fd);
    if (!written) {
        unlink(temp.c_str());
        errno = saved;
        error = Why(path, "cannot be written");
        return false;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        saved = errno;
        unlink(temp.c_str());
        if (FolderRefuses(saved)) return RewriteInPlace(target, text, error);
        errno = saved;
        error = Why(path, "cannot be written");
        return false;
    }
    return true;
}
