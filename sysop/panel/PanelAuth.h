// The panel's access checks: the random token made at start, the token file only the sysop's user can read, the
// token carried by a request's target, and the Origin a browser gives a WebSocket.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// 32 bytes of the kernel's random numbers as 64 lowercase hex digits; empty when getrandom() fails.
std::string MakeToken();
// Compares in a time that depends on the lengths only, so a guess learns nothing from how soon it was refused.
bool TokenMatches(std::string_view given, std::string_view token);
// The value of the "token" parameter of a request target such as "/ws?node=1&token=ab12"; empty when absent.
std::string_view TokenOfTarget(std::string_view target);
// The path of a request target, without its query.
std::string_view PathOfTarget(std::string_view target);
// A browser's WebSocket may come only from the panel's own page: its Origin must be "http://" and the very host
// and port the panel listens on (or "localhost" for a loopback address), or one of the public origins the sysop
// named for a reverse proxy in front of the panel (as ParseOrigin wrote them). A missing Origin is a program, not
// a page of another site, and is let through on the token alone.
bool OriginAllowed(std::string_view origin, std::string_view address, unsigned port,
                   const std::vector<std::string>& publicOrigins = {});
// A public origin as the sysop names it ("https://bbs.example.org:8443") in the form a browser sends it: scheme and
// host in lower case, the scheme's default port left out, no path. False with the reason for anything that is not
// one origin (a wildcard, a path, a user name, an empty host).
bool ParseOrigin(std::string_view given, std::string& origin, std::string& why);
constexpr size_t MaxExtraOrigins = 8;
// Writes the token into FOLDER/token, the file 0600. FOLDER is made 0700 when it does not exist; an existing one
// must already be private (the user's own, no access for group or others, no symbolic link): it is refused, never
// changed, so that a folder shared with others (as /tmp) keeps its mode. Returns an empty string on success, else
// what went wrong. made, when given, says whether FOLDER was made here.
std::string WriteTokenFile(const std::string& folder, const std::string& token, bool* made = nullptr);
// Removes FOLDER/token, and FOLDER too when the panel made it (and nothing else is in it): the panel leaves
// nothing behind.
void RemoveTokenFile(const std::string& folder, bool made);
