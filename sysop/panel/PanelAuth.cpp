/*
 * Makes the panel's token, reads and checks the one a request carries, checks a WebSocket's
 * Origin, and keeps the token in a file. HttpSession::Handle splits a request's target here and
 * compares the token before it looks at the Origin, which it checks only for an upgrade on /ws.
 * ParseOrigin brings public origins into one spelling, so that OriginAllowed can compare whole
 * strings. No state is kept between calls, and the views cut from a target point into the caller's
 * string, which must outlive them.
 */
#include "sysop/panel/PanelAuth.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

std::string MakeToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom() may give fewer bytes than asked for or be interrupted by a signal, so the
        // loop carries on from what it has.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // The empty token means failure, and TokenMatches refuses everything against it.
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // The high half comes first: 0x3f becomes "3f".
        token += Hex[b >> 4];
        token += Hex[b & 15];
    }
    return token;
}

bool TokenMatches(std::string_view given, std::string_view token) {
    if (token.empty() || given.size() != token.size()) return false;
    // Differing bits are only ever added, so one wrong character anywhere leaves this nonzero
    // without ending the loop early.
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); i++)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

std::string_view PathOfTarget(std::string_view target) {
    // Without a '?' find() gives npos, and substr() then takes the whole target.
    return target.substr(0, target.find('?'));
}

std::string_view TokenOfTarget(std::string_view target) {
    size_t query = target.find('?');
    if (query == std::string_view::npos) return {};
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        size_t end = rest.find('&');
        std::string_view pair = rest.substr(0, end);
        // The name must begin the pair, so "mytoken=x" is passed over. The first match wins, and
        // its value is returned as it stands, with no percent-decoding.
        if (pair.starts_with("token=")) return pair.substr(6);
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return {};
}

bool OriginAllowed(std::string_view origin, std::string_view address, unsigned port,
                   const std::vector<std::string>& publicOrigins) {
    if (origin.empty()) return true;
    for (const std::string& allowed : publicOrigins)
        if (origin == allowed) return true;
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
    // A panel on any other address refuses a page opened as localhost.
    return loopback && is("localhost");
}

bool ParseOrigin(std::string_view given, std::string& origin, std::string& why) {
    std::string text;
    for (char c : given)
        text += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (text.ends_with("/")) text.pop_back();
    std::string scheme;
    if (text.starts_with("https://"))
        scheme = "https";
    else if (text.starts_with("http://"))
        scheme = "http";
    else {
        why = "an origin starts with https:// or http://";
        return false;
    }
    std::string rest = text.substr(scheme.size() + 3);
    // The host: a name or IPv4 address, or an IPv6 address in brackets; then perhaps a port, and nothing else.
    std::string host, port;
    if (rest.starts_with("[")) {
        size_t close = rest.find(']');
        if (close == std::string::npos || close == 1) {
            why = "an IPv6 address stands in brackets";
            return false;
        }
        host = rest.substr(0, close + 1);
        if (host.find_first_not_of("[]0123456789abcdef:.") != std::string::npos) {
            why = "not an IPv6 address";
            return false;
        }
        // Both branches leave in rest only what follows the host: nothing, or text such as
        // ":8443".
        rest = rest.substr(close + 1);
    } else {
        size_t end = rest.find(':');
        host = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end);
        if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos) {
            why = "the host is a name or an address only: no path, user, wildcard or query";
            return false;
        }
    }
    if (!rest.empty()) {
        port = rest.substr(1);
        // The order matters: the length and digit checks come before std::stoul, which would throw
        // on text without digits or on a number too large.
        if (rest[0] != ':' || port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) == 0 ||
            std::stoul(port) > 65535) {
            why = "after the host only a port may follow: no path, user, wildcard or query";
            return false;
        }
        // Going through a number drops leading zeros, so "0443" becomes "443" and is then left out
        // for https.
        port = std::to_string(std::stoul(port));
        if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
    }
    origin = scheme + "://" + host + (port.empty() ? "" : ":" + port);
    return true;
}

std::string WriteTokenFile(const std::string& folder, const std::string& token, bool* made) {
    bool madeHere = mkdir(folder.c_str(), 0700) == 0;
    // Set before any return, so the caller learns of a new folder even when a later step fails.
    if (made) *made = madeHere;
    if (!madeHere && errno != EEXIST) return folder + ": " + std::strerror(errno);
    // The folder is opened without following a link and checked through the open descriptor, so a folder swapped
    // after the check cannot receive the token.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return folder + ": " + std::strerror(errno);
    struct stat info {};
    // The owner could open the folder to others at any time, so another user's folder is refused
    // whatever its mode.
    if (fstat(dir, &info) != 0 || info.st_uid != geteuid()) {
        close(dir);
        return folder + ": not a folder of this user";
    }
    // Any bit for group or others counts: 0755 leaves 055 and is refused, 0700 leaves 0.
    if ((info.st_mode & 077) != 0) {
        // A folder the panel did not make is the sysop's to change; it may be shared on purpose, as /tmp is.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        close(dir);
        return folder + ": its group or other users have access to it (mode " + mode +
               "): the token's folder must be private to this user; make it so (chmod 700) or choose another with "
               "--token-folder";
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

void RemoveTokenFile(const std::string& folder, bool made) {
    // The file goes first, because rmdir() removes only an empty folder.
    unlink((folder + "/token").c_str());
    if (made) rmdir(folder.c_str());
}
