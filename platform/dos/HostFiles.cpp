#include "platform/dos/HostFiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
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
