/*
 * Checks that a path leads to a writable regular file before replacing its contents, and reports a
 * failure as text.
 */
#include "sysop/run/WriteBack.h"

#include "platform/dos/HostFiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Why(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

} // namespace

bool ReplaceTextFile(const std::string& path, std::string_view text, std::string& error) {
    char real[PATH_MAX];
    // Links are resolved first, so a rename into place replaces the file itself, not a link to it.
    if (!realpath(path.c_str(), real)) {
        error = Why(path, "cannot be found");
        return false;
    }
    struct stat old {};
    if (stat(real, &old) != 0 || !S_ISREG(old.st_mode)) {
        error = path + ": not a file";
        return false;
    }
    // A rename needs write permission only on the folder, so a read-only file is refused here.
    if (access(real, W_OK) != 0) {
        error = Why(path, "cannot be written");
        return false;
    }
    ReplaceResult result = ReplaceHostFile(real, text.data(), text.size());
    if (result.Error == 0) return true;
    // Why reads errno, so the result's code goes there first.
    errno = result.Error;
    error = Why(path, "cannot be written");
    return false;
}
