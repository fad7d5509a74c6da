// TCP lines: a listener that answers one caller, as a BBS answers a call before it starts a door, and a dial-out.
// DCD is on while the connection is up; dropping DTR hangs up.
#pragma once

#include "platform/lines/LineFd.h"

#include <memory>
#include <string>

class TcpLine : public FdLine {
  public:
    ~TcpLine() override;
    int Prepare(short& events) override;
    void Service(short revents) override;
    int64_t DeadlineNs() override;

    // Still waiting for its caller.
    bool Waiting() const { return ListenFd >= 0; }
    bool GoneForGood() const override { return ListenFd < 0 && FdLine::GoneForGood(); }
    // Answering the caller has failed for so long that the listener gives up; Failure says why.
    bool GaveUp() const;
    std::string Where;        // ADDRESS:PORT
    std::string Com = "COM1"; // the port it serves, for its messages
    std::string Failure;      // the reason answering fails, while it does
    int FailureErrno = 0;     // and its errno

  private:
    bool Answer();
    int ListenFd = -1;
    int64_t FailingSinceNs = -1; // when answering began to fail, or -1 while it works
    int64_t RetryAtNs = 0, RetryDelayMs = 0;
    friend std::unique_ptr<TcpLine> ListenTcp(const std::string&, uint16_t, std::string&);
};

// The lines' openings (these, OpenPty, OpenTty, OpenFdLine) return nullptr with the reason in error and the host's
// cause in errno, 0 when the line's own rules refuse it.
std::unique_ptr<TcpLine> ListenTcp(const std::string& address, uint16_t port, std::string& error);
std::unique_ptr<TcpLine> ConnectTcp(const std::string& host, uint16_t port, std::string& error);
