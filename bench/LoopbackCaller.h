// A caller on the loopback address for the line benchmarks: a port no one listens on yet, and the caller's socket
// dialled to a port that a line listens on.
#pragma once

#include "platform/devices/SerialHardware.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A TCP port on loopback that was free a moment ago: the kernel picks it for a socket that is closed again.
inline int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The loopback address at a port.
inline sockaddr_in LoopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket listening on the loopback port, or -1 (closed) when the port cannot be listened on.
inline int ListenOnLoopback(int port, int type = SOCK_STREAM) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a = LoopbackAddress(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0) return fd;
    close(fd);
    return -1;
}

// The caller's socket once the port answers, or -1. A door started in another process listens only once it has
// read its node files, so the dial is tried again for a few seconds.
inline int Dial(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress(port);
    for (int tries = 0; tries < 500; ++tries) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        usleep(10000);
    }
    close(fd);
    return -1;
}

// COM1 listening on a free loopback port and the caller's socket dialled to it; -1, with the benchmark skipped for
// the reason, when the line cannot listen. options are the line's own, after a comma (",telnet").
inline int AnswerCallerOnCom1(benchmark::State& state, const std::string& options = "") {
    int port = FreePort();
    std::string error;
    if (!ConfigureComPort(1, "listen:127.0.0.1:" + std::to_string(port) + options, error)) {
        state.SkipWithError(error.c_str());
        return -1;
    }
    return Dial(port);
}

// The caller's side of a throughput benchmark: a thread that reads what arrives and counts it until finished, so
// that the door's writes never wait for a reader.
struct CountingReader {
    std::atomic<uint64_t> Received{0};
    std::atomic<bool> Stop{false};
    std::thread Reader;

    explicit CountingReader(int caller)
        : Reader([this, caller] {
              char sink[65536];
              while (!Stop) {
                  pollfd p{caller, POLLIN, 0};
                  if (poll(&p, 1, 20) <= 0) continue;
                  ssize_t n = read(caller, sink, sizeof sink);
                  if (n <= 0) break;
                  Received += static_cast<uint64_t>(n);
              }
          }) {}
    void Finish() {
        Stop = true;
        Reader.join();
    }
};
