// The telnet side of a network line, through libtelnet: the server offers binary mode both ways, its own echo and
// suppress-go-ahead, refuses every other option, doubles IAC in the door's output and keeps every option byte away
// from the door.
#pragma once

#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

class TelnetFilter {
  public:
    explicit TelnetFilter(std::string& toHost);
    ~TelnetFilter();
    TelnetFilter(const TelnetFilter&) = delete;
    TelnetFilter& operator=(const TelnetFilter&) = delete;

    // The server's opening negotiation, sent when the caller connects.
    void Start();
    // Bytes from the caller; the data among them is appended to toDoor.
    void Receive(const uint8_t* data, size_t size, std::string& toDoor);
    // One byte of the door's output.
    void Send(uint8_t byte);

    bool BinaryOut = false; // the caller agreed to receive binary (RFC 856)
    bool BinaryIn = false;  // the caller agreed to send binary

  private:
    static void Event(telnet_t* telnet, telnet_event_t* event, void* self);
    telnet_t* Telnet;
    std::string& ToHost;
    std::string* ToDoor = nullptr;
    bool ReceivedCr = false; // the last data byte from the caller was CR
    bool SentCr = false;     // the last byte sent was CR, outside binary mode
};
