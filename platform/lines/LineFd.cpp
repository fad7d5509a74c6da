#include "platform/lines/LineFd.h"

#include "platform/lines/SysopLog.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int StandardInput = 0, StandardOutput = 1;
// A round reads what the caller sent, up to a 16550A FIFO's worth, even when the receiver has room for one byte
// only: the rest waits in the line and follows as the interrupt service reads the receiver, so a cursor key's
// three bytes come in one round instead of one round each. A flood is still taken a FIFO's worth per round.
constexpr size_t ReadChunk = 16;

void MakeNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool IsSocketFd(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

FdLine::~FdLine() {
    CloseDescriptors();
}

void FdLine::Adopt(int readFd, int writeFd) {
    ReadFd = readFd;
    WriteFd = writeFd;
    // What is the caller's is never the sysop's log, for as long as the program runs.
    SysopLogCallerDescriptor(readFd);
    if (writeFd != readFd) SysopLogCallerDescriptor(writeFd);
    MakeNonBlocking(readFd);
    if (writeFd != readFd) MakeNonBlocking(writeFd);
    IsSocket = IsSocketFd(writeFd);
    SetCarrier(true);
    // A write to a pipe whose reader has gone must come back as EPIPE, not end the program.
    if (!IsSocket) signal(SIGPIPE, SIG_IGN);
}

void FdLine::TakeTerminals() {
    ReadTerminal.Take(ReadFd);
    // Standard input and output on one terminal are one set of modes, kept once.
    struct stat in {
    }, out{};
    bool same =
        fstat(ReadFd, &in) == 0 && fstat(WriteFd, &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    if (!same) WriteTerminal.Take(WriteFd);
}

void FdLine::Finished() {
    WriteTerminal.GiveBack();
    ReadTerminal.GiveBack();
}

void FdLine::CloseDescriptors() {
    Finished();
    if (IsSocket && ReadFd >= 0) shutdown(ReadFd, SHUT_RDWR);
    if (WriteFd >= 0 && WriteFd != ReadFd) close(WriteFd);
    if (ReadFd >= 0) close(ReadFd);
    ReadFd = WriteFd = -1;
}

int FdLine::Prepare(short& events) {
    events = 0;
    if (ReadFd < 0 || HungUp) return -1;
    if (ReceiveRoom() > 0) events |= POLLIN;
    // With separate descriptors only the reading one is waited on; pending output is retried at every service.
    if (!Out.empty() && WriteFd == ReadFd) events |= POLLOUT;
    return ReadFd;
}

void FdLine::Service(short revents) {
    if (ReadFd < 0 || HungUp) return;
    if (!Out.empty() && FlushOut() && HasOwner()) OwnerReady();
    // Every round polls the descriptor for input whenever the receiver has room: a read is made only when the
    // poll found something (bytes, the end, an error), not on every round of a paced transmitter's wake-ups.
    if (revents & (POLLIN | POLLHUP | POLLERR)) PullHost();
}

void FdLine::PullHost() {
    size_t room = ReceiveRoom();
    if (ReadFd < 0 || room == 0) return;
    uint8_t buffer[ReadChunk];
    ssize_t n = read(ReadFd, buffer, sizeof buffer);
    if (n > 0)
        FromHost(buffer, static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        HostClosed();
}

size_t FdLine::HostWrite(const char* data, size_t size) {
    if (WriteFd < 0) return 0;
    ssize_t n = IsSocket ? send(WriteFd, data, size, MSG_NOSIGNAL) : write(WriteFd, data, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) HostClosed();
    return 0;
}

void FdLine::HangUp() {
    CloseDescriptors();
    SetCarrier(false);
}

void FdLine::HostClosed() {
    CloseDescriptors();
    SetCarrier(false);
}

std::unique_ptr<StreamLine> OpenFdLine(int fd, std::string& error) {
    if (fcntl(fd, F_GETFD) < 0) {
        error = "descriptor " + std::to_string(fd) + " is not open";
        errno = EBADF;
        return nullptr;
    }
    int writeFd = fd == StandardInput ? StandardOutput : fd;
    if (fd == StandardInput && fcntl(writeFd, F_GETFD) < 0) {
        error = "standard output is not open";
        errno = EBADF;
        return nullptr;
    }
    auto line = std::make_unique<FdLine>();
    line->Adopt(fd, writeFd);
    line->TakeTerminals();
    return line;
}
