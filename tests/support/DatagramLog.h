// A private syslog for a test: a Unix datagram socket bound at a path, which DOOR_SYSLOG_SOCKET then names.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

// Binds a datagram socket at path into fd; fatal failures of the test when it cannot (wrap the call in
// ASSERT_NO_FATAL_FAILURE).
inline void BindDatagramLog(const std::string& path, int& fd) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}
