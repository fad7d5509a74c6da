// A pty whose slave a caller's terminal program opens. DCD is on while the slave is open; the pty stays for the
// next caller when one goes.
#pragma once

#include "platform/lines/LineFd.h"

#include <memory>
#include <string>

class PtyLine : public FdLine {
  public:
    ~PtyLine() override;
    int Prepare(short& events) override;
    void Service(short revents) override;
    // The caller who opened the slave has closed it. Another may open it later, but a run that nobody watches
    // cannot tell that one from nobody coming at all: it ends as on a TCP line whose caller hung up.
    bool GoneForGood() const override { return HadCaller && !CarrierOn; }

    std::string SlaveName;
    std::string Link; // a symbolic link to the slave that this line made, removed with it

  protected:
    void HostClosed() override;
    void HangUp() override;

  private:
    void WatchSlave();
    int Master = -1;
    bool HadCaller = false; // a caller's program has had the slave open
    friend std::unique_ptr<PtyLine> OpenPty(const std::string&, std::string&);
};

std::unique_ptr<PtyLine> OpenPty(const std::string& link, std::string& error);
