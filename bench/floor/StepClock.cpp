// Splits a waiting program's step into its parts, preloaded into the door and into the floor program alike
// (bench/scale-nodes --split): the time from a wait's return to the next wait, less the writes, is the program's
// own work; the writes to the caller are timed apart; what the scheduler counts beyond both is the wait itself,
// the wake-up and the switches. The counters live in a shared page of a file named by the process id in
// STEP_CLOCK_DIR, so that reading them costs the measured program no system call; the script reads them at the
// start and at the end of its window. Being preloaded, this costs each program the same few pages of its own.
// The wrappers replace the library's own entry points; fortification would define some of them inline.
#undef _FORTIFY_SOURCE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The file's layout, read by bench/scale-nodes: three unsigned 64-bit counters.
struct StepCounters {
    uint64_t Steps;   // waits begun after a first wake-up
    uint64_t WorkNs;  // from a wait's return to the next wait, less the writes
    uint64_t WriteNs; // inside send, sendto and write
};

StepCounters Unused;
StepCounters* Counters = &Unused;
int64_t WokeNs;    // when the last wait returned; 0 before the first
int64_t WrittenNs; // writes since then

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

__attribute__((constructor)) void OpenCounters() {
    const char* folder = getenv("STEP_CLOCK_DIR");
    if (!folder) return;
    char path[512];
    std::snprintf(path, sizeof path, "%s/%d", folder, static_cast<int>(getpid()));
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // The descriptor goes at once: the door counts and checks its own.
    if (ftruncate(fd, 4096) == 0) {
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (page != MAP_FAILED) Counters = static_cast<StepCounters*>(page);
    }
    close(fd);
}

void WaitBegins() {
    if (WokeNs) {
        Counters->WorkNs += static_cast<uint64_t>(NowNs() - WokeNs - WrittenNs);
        ++Counters->Steps;
    }
}

void WaitEnded() {
    WokeNs = NowNs();
    WrittenNs = 0;
}

void Wrote(int64_t began) {
    int64_t took = NowNs() - began;
    WrittenNs += took;
    Counters->WriteNs += static_cast<uint64_t>(took);
}

template <typename F> F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int __ppoll_chk(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask, size_t length);
int __poll_chk(pollfd* fds, nfds_t n, int timeoutMs, size_t length);

int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
    static auto real = Next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
    WaitBegins();
    int ready = real(fds, n, timeout, mask);
    WaitEnded();
    return ready;
}

// The door is built with fortification, which calls the checking entry points.
int __ppoll_chk(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask, size_t length) {
    static auto real = Next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*, size_t)>("__ppoll_chk");
    WaitBegins();
    int ready = real(fds, n, timeout, mask, length);
    WaitEnded();
    return ready;
}

int poll(pollfd* fds, nfds_t n, int timeoutMs) {
    static auto real = Next<int (*)(pollfd*, nfds_t, int)>("poll");
    WaitBegins();
    int ready = real(fds, n, timeoutMs);
    WaitEnded();
    return ready;
}

int __poll_chk(pollfd* fds, nfds_t n, int timeoutMs, size_t length) {
    static auto real = Next<int (*)(pollfd*, nfds_t, int, size_t)>("__poll_chk");
    WaitBegins();
    int ready = real(fds, n, timeoutMs, length);
    WaitEnded();
    return ready;
}

ssize_t send(int fd, const void* bytes, size_t count, int flags) {
    static auto real = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
    int64_t began = NowNs();
    ssize_t sent = real(fd, bytes, count, flags);
    Wrote(began);
    return sent;
}

ssize_t sendto(int fd, const void* bytes, size_t count, int flags, const sockaddr* to, socklen_t length) {
    static auto real = Next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    int64_t began = NowNs();
    ssize_t sent = real(fd, bytes, count, flags, to, length);
    Wrote(began);
    return sent;
}

ssize_t write(int fd, const void* bytes, size_t count) {
    static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    int64_t began = NowNs();
    ssize_t written = real(fd, bytes, count);
    Wrote(began);
    return written;
}
}
