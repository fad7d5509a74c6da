#include "platform/lines/LineTelnet.h"

#include <libtelnet.h>

namespace {

constexpr uint8_t Cr = '\r', Lf = '\n', Nul = 0;
// The caller's bytes are parsed this many at a time; the answers to one slice are at most a few times as long.
constexpr size_t ReplySlice = 64;
// Terminal type names are short (RFC 1010's list, "xterm-256color"); a longer one is cut here.
constexpr size_t TerminalTypeCapacity = 40;

// The options this server takes part in; libtelnet refuses every other one for us.
const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

} // namespace

TelnetFilter::TelnetFilter(std::string& toHost, size_t limit) : ToHost(toHost), Limit(limit) {
    Telnet = telnet_init(Options, Event, 0, this);
}

TelnetFilter::~TelnetFilter() {
    if (Telnet) telnet_free(Telnet);
}

void TelnetFilter::Start() {
    if (!Telnet) return;
    telnet_negotiate(Telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(Telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(Telnet, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(Telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(Telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(Telnet, TELNET_DO, TELNET_TELOPT_TTYPE);
    // The request follows the offer at once. A caller whose option is on already, from an earlier door of the same
    // call (the BBS's menu in between), takes a repeated DO as nothing new and answers nothing to it (RFC 1143),
    // but answers SEND; a caller that agrees now handles the DO before the SEND and answers both. A caller that
    // refuses ignores the request.
    telnet_ttype_send(Telnet);
    TerminalTypeAnswer = TypeAnswer::Asked;
}

void TelnetFilter::Receive(const uint8_t* data, size_t size, std::string& toDoor) {
    if (!Telnet) return;
    ToDoor = &toDoor;
    // The caller's requests are taken a slice at a time, and the answers to a slice are queued only while the
    // output for the caller is below the line's limit. A caller who reads nothing but keeps asking would
    // otherwise grow the queue of answers without end; past the limit it gets no answer, as a peer that does not
    // read could not take one anyway. An answer is made whole inside the slice that ends its request, so none is
    // ever cut.
    for (size_t at = 0; at < size; at += ReplySlice) {
        Answering = ToHost.size() < Limit;
        size_t n = size - at < ReplySlice ? size - at : ReplySlice;
        telnet_recv(Telnet, reinterpret_cast<const char*>(data + at), n);
    }
    Answering = true;
    ToDoor = nullptr;
}

void TelnetFilter::Send(uint8_t byte) {
    if (!Telnet) return;
    // RFC 854: outside binary mode a CR not followed by LF is sent as CR NUL. Whether LF follows is known only
    // when the next byte comes, so the NUL goes out in front of that byte.
    if (SentCr && byte != Lf) ToHost.push_back(static_cast<char>(Nul));
    SentCr = !BinaryOut && byte == Cr;
    char c = static_cast<char>(byte);
    // Every byte but IAC goes out as it is (the library compresses nothing here): only IAC needs the library,
    // which doubles it.
    if (byte != TELNET_IAC) {
        ToHost.push_back(c);
        return;
    }
    telnet_send(Telnet, &c, 1);
}

size_t TelnetFilter::PlainRun(const uint8_t* bytes, size_t count) const {
    if (!Telnet || SentCr) return 0;
    size_t plain = 0;
    while (plain < count && bytes[plain] != TELNET_IAC && bytes[plain] != Cr)
        ++plain;
    return plain;
}

void TelnetFilter::Event(telnet_t* telnet, telnet_event_t* event, void* self) {
    TelnetFilter& f = *static_cast<TelnetFilter*>(self);
    switch (event->type) {
    case TELNET_EV_SEND:
        if (f.Answering) f.ToHost.append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_DATA:
        if (!f.ToDoor) break;
        for (size_t i = 0; i < event->data.size; ++i) {
            uint8_t b = static_cast<uint8_t>(event->data.buffer[i]);
            // RFC 854: the NUL after a CR only marks the CR as a bare one; the door never sees it.
            if (f.ReceivedCr && b == Nul && !f.BinaryIn) {
                f.ReceivedCr = false;
                continue;
            }
            f.ReceivedCr = b == Cr;
            f.ToDoor->push_back(static_cast<char>(b));
        }
        break;
    case TELNET_EV_DO:
        if (event->neg.telopt == TELNET_TELOPT_BINARY) f.BinaryOut = true;
        break;
    case TELNET_EV_DONT:
        if (event->neg.telopt == TELNET_TELOPT_BINARY) f.BinaryOut = false;
        break;
    case TELNET_EV_WILL:
        if (event->neg.telopt == TELNET_TELOPT_BINARY) f.BinaryIn = true;
        // RFC 1091: once the caller will tell its terminal type, the server asks for it with SEND.
        if (event->neg.telopt == TELNET_TELOPT_TTYPE && f.TerminalTypeAnswer == TypeAnswer::Asked)
            telnet_ttype_send(telnet);
        break;
    case TELNET_EV_WONT:
        if (event->neg.telopt == TELNET_TELOPT_BINARY) f.BinaryIn = false;
        if (event->neg.telopt == TELNET_TELOPT_TTYPE && f.TerminalTypeAnswer == TypeAnswer::Asked)
            f.TerminalTypeAnswer = TypeAnswer::Refused;
        break;
    case TELNET_EV_TTYPE:
        // The first name the caller gives is its own; later ones (RFC 1091's cycling) are not asked for.
        if (event->ttype.cmd == TELNET_TTYPE_IS && f.TerminalTypeAnswer == TypeAnswer::Asked) {
            f.TerminalType.clear();
            for (const char* c = event->ttype.name; c && *c && f.TerminalType.size() < TerminalTypeCapacity; ++c)
                if (*c > ' ' && *c < 0x7F) f.TerminalType += *c;
            f.TerminalTypeAnswer = TypeAnswer::Named;
        }
        break;
    default: break; // commands, subnegotiations and errors carry nothing for the door
    }
}
