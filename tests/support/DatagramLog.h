// A private syslog for a test: a Unix datagram socket bound at a path, which DOOR_SYSLOG_SOCKET then names.
#pragma once

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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

// Fills the queue of the datagram socket at path, as a stalled reader or a flood of other writers leaves it: until a
// new writer's datagram would have to wait. The writers stay open in fillers (their datagrams are charged to them);
// the caller closes them.
inline void FillDatagramLog(const std::string& path, std::vector<int>& fillers) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    const auto* to = reinterpret_cast<const sockaddr*>(&address);
    // A writer's own send buffer can run out before the reader's queue does: each round starts a writer anew.
    for (int round = 0; round < 64; ++round) {
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        int sent = 0;
        while (sendto(fd, "x", 1, MSG_DONTWAIT, to, sizeof address) == 1)
            ++sent;
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << "filling the log: " << std::strerror(errno);
        if (sent == 0) return; // a fresh writer is refused: the queue is full
    }
    FAIL() << "the log's queue did not fill";
}
