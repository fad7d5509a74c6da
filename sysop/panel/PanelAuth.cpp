#include "sysop/panel/PanelAuth.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

std::string MakeToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += Hex[b >> 4];
        token += Hex[b & 15];
    }
    return token;
}

bool TokenMatches(std::string_view given, std::string_view token) {
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); i++)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

std::string_view PathOfTarget(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::string_view TokenOfTarget(std::string_view target) {
    size_t query = target.find('?');
    if (query == std::string_view::npos) return {};
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        size_t end = rest.find('&');
        std::string_view pair = rest.substr(0, end);
        if (pair.starts_with("token=")) return pair.substr(6);
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return {};
}

bool OriginAllowed(std::string_view origin, std::string_view address, unsigned port) {
    if (origin.empty()) return true;
    std::string suffix = ":" + std::to_string(port);
    auto is = [&](std::string_view host) {
        std::string wanted = "http://";
        // An IPv6 address stands in brackets in a URL.
        if (host.find(':') != std::string_view::npos)
            wanted += "[" + std::string(host) + "]";
        else
            wanted += host;
        return origin == wanted + suffix;
    };
    if (is(address)) return true;
    bool loopback = address == "127.0.0.1" || address == "::1";
    return loopback && is("localhost");
}

std::string WriteTokenFile(const std::string& folder, const std::string& token) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return folder + ": " + std::strerror(errno);
    // The folder is opened without following a link and checked through the open descriptor, so a folder swapped
    // after the check cannot receive the token.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return folder + ": " + std::strerror(errno);
    struct stat info {};
    if (fstat(dir, &info) != 0 || info.st_uid != geteuid()) {
        close(dir);
        return folder + ": not a folder of this user";
    }
    if ((info.st_mode & 077) != 0 && fchmod(dir, 0700) != 0) {
        close(dir);
        return folder + ": " + std::strerror(errno);
    }
    // A new file each time: a planted file or link of the old name is removed, never written through.
    unlinkat(dir, "token", 0);
    int fd = openat(dir, "token", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(dir);
    if (fd < 0) return folder + "/token: " + std::strerror(errno);
    std::string line = token + "\n";
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written ? std::string() : folder + "/token: " + std::strerror(errno);
}
