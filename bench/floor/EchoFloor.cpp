// The floor of answering a caller: a plain echo server on a loopback port, which sends every byte back the
// moment it comes. The benchmarks time a key to its first answer byte on it and on the door alike, as the
// yardstick for the door's answer time.
//
// Usage: floor-echo PORT   (listens on 127.0.0.1:PORT, answers one caller, ends when the caller hangs up)
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor-echo PORT\n");
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
        std::perror("floor-echo");
        return 1;
    }
    std::fprintf(stderr, "floor-echo: waiting for a caller\n");
    int caller = accept(listener, nullptr, nullptr);
    close(listener);
    if (caller < 0) return 1;
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buffer[4096];
    for (;;) {
        // Waits in poll() as the door does, then reads what came and writes it back.
        pollfd p{caller, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) return 1;
        ssize_t n = read(caller, buffer, sizeof buffer);
        if (n <= 0) return 0;
        if (write(caller, buffer, static_cast<size_t>(n)) != n) return 1;
    }
}
