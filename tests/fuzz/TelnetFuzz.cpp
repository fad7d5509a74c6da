// The telnet side of a network line: a caller that sends any bytes (IAC commands, option negotiations and
// subnegotiations cut anywhere, CR NUL, UTF-8 or not) on the descriptor line a BBS hands the door, while the door
// polls and writes any bytes back. What the door writes must reach the caller whole: decoded by a telnet client,
// it is the door's text with each BS rubbed out as BS SP BS and a bare CR marked by NUL. The caller's hang-up
// ends the door.
#include "platform/lines/LineUtf8.h"
#include "screen/Output.h"
#include "tests/fuzz/FuzzDoor.h"

#include <cerrno>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <libtelnet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace fuzz;

// The caller's telnet client: every data byte the door sent, negotiation taken out.
struct Client {
    Client() { Telnet = telnet_init(nullptr, Event, 0, this); }
    ~Client() { telnet_free(Telnet); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    static void Event(telnet_t*, telnet_event_t* event, void* self) {
        if (event->type == TELNET_EV_DATA)
            static_cast<Client*>(self)->Data.append(event->data.buffer, event->data.size);
    }
    void Read(int fd) {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            telnet_recv(Telnet, buffer, static_cast<size_t>(n));
        }
    }
    telnet_t* Telnet;
    std::string Data;
};

// RFC 854's NUL after a bare CR comes and goes with the binary option that the caller may switch at any time, and
// cannot be told from a NUL of the door's own after its CR, so both sides are compared without their NULs.
std::string WithoutNul(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\0') out += c;
    return out;
}

// What the caller should see of the door's text: BS rubbed out, each byte in UTF-8 on a UTF-8 line.
std::string OnTheWire(std::string_view text, bool utf8) {
    std::string out;
    for (char c : text) {
        std::string_view bytes = c == '\b' ? std::string_view("\b \b") : std::string_view(&c, 1);
        for (char b : bytes) {
            if (utf8)
                Cp437ToUtf8(static_cast<uint8_t>(b), out);
            else
                out += b;
        }
    }
    return out;
}

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return; // the socket is full: the rest is not sent, as a caller's stalled link loses nothing
        done += static_cast<size_t>(n);
    }
}

enum class Op : uint8_t { CallerSends, DoorSends, Polls, Count };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetEverything();
    FuzzedDataProvider in(data, size);
    bool utf8 = in.ConsumeBool();

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    int caller = fds[0];
    fcntl(caller, F_SETFL, O_NONBLOCK);
    std::string error;
    std::string setting = "fd:" + std::to_string(fds[1]) + ",telnet" + (utf8 ? ",utf8" : "");
    if (!ConfigureComPort(1, setting, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }

    Bytes drop = StandardDrop();
    SetValue(NodeRecordKind::Drop, drop, "LocalMode", "0");
    MakeNode(StandardConfig(), drop);

    Client client;
    std::string sent;
    int code = RunToHalt([&] {
        StartKit();
        while (in.remaining_bytes() > 0) {
            switch (static_cast<Op>(in.ConsumeIntegralInRange<uint8_t>(0, static_cast<uint8_t>(Op::Count) - 1))) {
            case Op::CallerSends: WriteAll(caller, in.ConsumeRandomLengthString(64)); break;
            case Op::DoorSends: {
                std::string text = in.ConsumeRandomLengthString(128);
                SendRemote(text);
                sent += text;
                break;
            }
            case Op::Polls:
                for (int n = in.ConsumeIntegralInRange(1, 16); n > 0; --n)
                    GetKey();
                break;
            case Op::Count: break;
            }
            client.Read(caller);
        }
        DrainOutput(Screen.DoorPort, 100);
        for (int i = 0; i < 4; ++i)
            ServiceHost(0);
        client.Read(caller);
        std::string got = WithoutNul(client.Data), wanted = WithoutNul(OnTheWire(sent, utf8));
        if (got != wanted) {
            std::fprintf(stderr, "caller got:");
            for (char c : got)
                std::fprintf(stderr, " %02X", static_cast<uint8_t>(c));
            std::fprintf(stderr, "\ndoor sent: ");
            for (char c : wanted)
                std::fprintf(stderr, " %02X", static_cast<uint8_t>(c));
            std::fprintf(stderr, "\n");
        }
        Check(got == wanted, "the caller did not get what the door sent");
        // The caller hangs up; the door must notice within a few polls and end its run.
        shutdown(caller, SHUT_WR);
        for (int i = 0; i < 20000; ++i)
            GetKey();
    });
    Check(code == 0, "the door did not end on the caller's hang-up");
    close(caller);
    DosReset();
    return 0;
}
