// The panel's access checks: the random token made at start, the token file only the sysop's user can read, the
// token carried by a request's target, and the Origin a browser gives a WebSocket.
#pragma once

#include <string>
#include <string_view>

// 32 bytes of the kernel's random numbers as 64 lowercase hex digits; empty when getrandom() fails.
std::string MakeToken();
// Compares in a time that depends on the lengths only, so a guess learns nothing from how soon it was refused.
bool TokenMatches(std::string_view given, std::string_view token);
// The value of the "token" parameter of a request target such as "/ws?node=1&token=ab12"; empty when absent.
std::string_view TokenOfTarget(std::string_view target);
// The path of a request target, without its query.
std::string_view PathOfTarget(std::string_view target);
// A browser's WebSocket may come only from the panel's own page: its Origin must be "http://" and the very host
// and port the panel listens on (or "localhost" for a loopback address). A missing Origin is a program, not a
// page of another site, and is let through on the token alone.
bool OriginAllowed(std::string_view origin, std::string_view address, unsigned port);
// Writes the token into FOLDER/token, making FOLDER private (0700, the user's own, no symbolic link) and the file
// 0600. Returns an empty string on success, else what went wrong.
std::string WriteTokenFile(const std::string& folder, const std::string& token);
