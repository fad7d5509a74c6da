// A line on host descriptors: an inherited one, as a Linux BBS hands a door its socket or its standard input and
// output, and the common body of the TCP, pty and tty lines. DCD is on until the descriptor reaches its end.
#pragma once

#include "platform/lines/Line.h"
#include "platform/lines/LineRawTerminal.h"

#include <memory>
#include <string>

class FdLine : public StreamLine {
  public:
    FdLine() = default;
    ~FdLine() override;

    int Prepare(short& events) override;
    void Service(short revents) override;

    // Takes the descriptors over (non-blocking from now on), with a caller on them; one descriptor may serve
    // both ways.
    void Adopt(int readFd, int writeFd);
    bool GoneForGood() const override { return !CarrierOn && ReadFd < 0; }
    // Descriptors that are terminals go raw until the line lets them go (fd:N on the BBS's pty).
    void TakeTerminals();
    void Finished() override;

  protected:
    void CloseDescriptors();
    size_t HostWrite(const char* data, size_t size) override;
    void PullHost() override;
    void HangUp() override;
    // The descriptor reached its end or failed: the caller is gone.
    virtual void HostClosed();

    int ReadFd = -1, WriteFd = -1;
    bool IsSocket = false;
    RawTerminal ReadTerminal, WriteTerminal;
};

// fd:N. Descriptor 0 is read and 1 written, as a BBS hands a door its standard input and output.
std::unique_ptr<StreamLine> OpenFdLine(int fd, std::string& error);
