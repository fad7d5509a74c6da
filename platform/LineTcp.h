// TCP lines: a listener that answers one caller, as a BBS answers a call before it starts a door, and a dial-out.
// DCD is on while the connection is up; dropping DTR hangs up.
#pragma once

#include "platform/LineFd.h"

#include <memory>
#include <string>

class TcpLine : public FdLine {
  public:
    ~TcpLine() override;
    int Prepare(short& events) override;
    void Service(short revents) override;

    // Still waiting for its caller.
    bool Waiting() const { return ListenFd >= 0; }
    // Blocks until the caller comes; false when the program must end instead.
    bool WaitForCaller();
    std::string Where; // ADDRESS:PORT

  private:
    bool Answer();
    int ListenFd = -1;
    friend std::unique_ptr<TcpLine> ListenTcp(const std::string&, uint16_t, std::string&);
};

std::unique_ptr<TcpLine> ListenTcp(const std::string& address, uint16_t port, std::string& error);
std::unique_ptr<TcpLine> ConnectTcp(const std::string& host, uint16_t port, std::string& error);
