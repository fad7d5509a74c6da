// The telnet side of a network line, through libtelnet: the server offers binary mode both ways, its own echo and
// suppress-go-ahead, asks the caller's terminal type (RFC 1091), refuses every other option, doubles IAC in the
// door's output and keeps every option byte away from the door.
#pragma once

#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

class TelnetFilter {
  public:
    // toHost is the line's output for the caller; answers are queued into it only while it holds less than limit.
    TelnetFilter(std::string& toHost, size_t limit);
    ~TelnetFilter();
    TelnetFilter(const TelnetFilter&) = delete;
    TelnetFilter& operator=(const TelnetFilter&) = delete;

    // The server's opening negotiation, sent when the caller connects.
    void Start();
    // Bytes from the caller; the data among them is appended to toDoor.
    void Receive(const uint8_t* data, size_t size, std::string& toDoor);
    // One byte of the door's output.
    void Send(uint8_t byte);
    // How many of the first bytes Send would put out as they are, one byte each: none while a CR waits for the
    // byte after it, else those before the first IAC or CR.
    size_t PlainRun(const uint8_t* bytes, size_t count) const;

    bool BinaryOut = false; // the caller agreed to receive binary (RFC 856)
    bool BinaryIn = false;  // the caller agreed to send binary

    // The caller's answer to the terminal-type question.
    enum class TypeAnswer : uint8_t { NotAsked, Asked, Named, Refused };
    TypeAnswer TerminalTypeAnswer = TypeAnswer::NotAsked;
    std::string TerminalType; // as the caller named it, printable ASCII only and bounded

  private:
    static void Event(telnet_t* telnet, telnet_event_t* event, void* self);
    telnet_t* Telnet;
    std::string& ToHost;
    size_t Limit;
    std::string* ToDoor = nullptr;
    bool ReceivedCr = false; // the last data byte from the caller was CR
    bool Answering = true;   // answers to the caller's requests are queued; false while its output is full
    bool SentCr = false;     // the last byte sent was CR, outside binary mode
};
