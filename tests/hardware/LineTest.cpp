/*
 * Drives serial lines of several kinds through the emulated UART's registers, with the test
 * playing the far end as a scripted caller, a socket, a pty or the system's telnet client. Setting
 * strings are first put to the parser alone; the line tests then configure the port, push bytes in
 * at one end and compare what comes out at the other. Tests with a real far end mostly wait in
 * PumpUntil, which services the host between looks at the condition. Modem-status interrupts reach
 * the tests through two globals that the handler writes and the fixture clears before each test.
 */
#include "platform/core/Bus.h"
#include "platform/core/Exit.h"
#include "platform/core/Idle.h"
#include "platform/core/Pic.h"
#include "platform/devices/SerialHardware.h"
#include "platform/devices/Uart.h"
#include "platform/lines/LinePty.h"
#include "platform/lines/LineScripted.h"
#include "platform/lines/LineSettings.h"
#include "tests/hardware/UartPorts.h"
#include "tests/support/Pty.h"
#include "tests/support/VirtualPc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace UartRegs;
using namespace std::string_literals;
using namespace std::string_view_literals;

// The fixture configures port 1 and names no base, so the registers answer at COM1's usual
// address. The register helpers below all go through this object.
const UartPorts Com1{0x3F8};
using namespace PicPorts;
// A guard against a hang, not a measure: every wait below ends as soon as its condition holds.
constexpr int GuardMs = 10000;

// A steady clock, so that a change of the host's time of day can neither cut a wait short nor
// stretch it.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Serves the host sources until done() holds.
bool PumpUntil(const std::function<bool()>& done) {
    // The condition is looked at before the host is serviced, so one that holds already costs no
    // round of service.
    for (int64_t end = NowMs() + GuardMs; NowMs() < end;) {
        if (done()) return true;
        ServiceHost(5);
    }
    // One more look after the time is up: the last round of service may have made the condition
    // true.
    return done();
}

// On a UART, reading the MSR clears its delta bits and the modem-status interrupt they raise. A
// test that waits for such an interrupt therefore watches ModemInterrupts and LastMsr and does not
// poll this.
bool Carrier() {
    return Com1.In(Offset::Msr) & Msr::Dcd;
}

// Reads what the UART has received so far.
void Drain(std::string& into) {
    // Each read of the RBR makes room in the receiver, so the loop can return more than the
    // receiver holds at one time. Bytes are appended, which lets a wait call this again and again
    // until enough have come.
    while (Com1.In(Offset::Lsr) & Lsr::DataReady)
        into += static_cast<char>(Com1.In(Offset::Rbr));
}

// Sends as a polling driver does, one byte each time the THR is empty. The wait has no time limit
// of its own; it counts on the LSR reads alone to let the UART move on.
void SendThroughThr(std::string_view text) {
    for (char c : text) {
        while (!(Com1.In(Offset::Lsr) & Lsr::ThrEmpty)) {
        }
        Com1.Out(Offset::Thr, static_cast<uint8_t>(c));
    }
}

// Counts runs of the handler, not changes of the modem lines: one run that finds several causes
// adds one. Tests compare it with an earlier value to see that something new happened.
int ModemInterrupts;
// The MSR as the handler last read it. That read cleared the delta bits in the register, so this
// copy is where a test can still see which line changed.
uint8_t LastMsr;
void ModemStatusHandler() {
    // The PC's interrupt controller reacts to a rising edge, so the handler must not leave while
    // the UART still has a cause pending, or the next one would make no new edge. The three reads
    // clear the modem-status, line-status and received-data causes; the RBR read also throws away
    // a byte that waits there.
    while (!(Com1.In(Offset::Iir) & Iir::NoInterrupt)) {
        LastMsr = Com1.In(Offset::Msr);
        Com1.In(Offset::Lsr);
        Com1.In(Offset::Rbr);
    }
    ++ModemInterrupts;
    // Without the end of interrupt the controller would hold back further interrupts of this
    // level, and later changes would go uncounted.
    PortOut(PrimaryCommand, NonSpecificEoi);
}

class LineTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        // The globals outlive a test, so counts from the one before must not satisfy a wait in
        // this one.
        ModemInterrupts = 0;
        LastMsr = 0;
    }
    void TearDown() override {
        for (int fd : Sockets)
            close(fd);
    }
    // The driver's view of modem-status interrupts on COM1.
    static void WatchModemStatus() {
        // IRQ 4 arrives at vector 8 + 4 = 0x0C, and its mask bit is 1 << 4 = 0x10, which is
        // cleared to let it through. The vector is set first, so that no interrupt can arrive
        // before its handler is there.
        SetVector(0x0C, ModemStatusHandler);
        PortOut(PrimaryMask, static_cast<uint8_t>(PortIn(PrimaryMask) & ~0x10));
        // On a PC, OUT2 connects the UART's interrupt to the bus, so without it the handler would
        // never run. DTR has to stay on, because dropping it hangs up the line.
        Com1.Out(Offset::Mcr, Mcr::Dtr | Mcr::Rts | Mcr::Out2);
        Com1.Out(Offset::Ier, Ier::ModemStatus);
    }
    // The assertion ends only this helper when it fails, not the test that called it; the test
    // runs on with the port as it then stands.
    void Configure(const std::string& setting) {
        std::string error;
        ASSERT_TRUE(ConfigureComPort(1, setting, error)) << error;
    }
    // The kernel completes the connection as soon as the port listens, before the line has
    // accepted it. A return from here therefore does not mean that carrier is up; the tests still
    // wait for that.
    int Dial(int port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Switched only after the connect, which may block. From here on the same thread plays
        // both the caller and the PC, so a read or write that waited would stop the side it waits
        // for.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        Sockets.push_back(fd);
        return fd;
    }
    // Descriptors closed when the test ends. A test that closes one early, to hang up, must also
    // take it out of here, or the number would be closed twice and might by then belong to another
    // file.
    std::vector<int> Sockets;
};

// --- Settings ---

struct SettingCase {
    const char* Name;
    const char* Text;
    LineKind Kind;
    const char* Host;
    uint16_t Port;
    UartType Type;
    // The cases are parsed for port 2, so a setting that names no base or IRQ must give COM2's
    // 0x2F8 and 3.
    uint16_t Base;
    uint8_t Irq;
};
const SettingCase SettingCases[] = {
    {"ListenPortOnly", "listen:2323", LineKind::Listen, "127.0.0.1", 2323, UartType::Uart16550A, 0x2F8, 3},
    {"ListenAddress", "listen:0.0.0.0:23,telnet", LineKind::Listen, "0.0.0.0", 23, UartType::Uart16550A, 0x2F8, 3},
    {"ConnectWithOptions", "connect:bbs.example:2323,type=8250b,base=0x3E8,irq=5", LineKind::Connect, "bbs.example",
     2323, UartType::Uart8250B, 0x3E8, 5},
    {"PtyWithLink", "pty:/tmp/door-com2,utf8,paced", LineKind::Pty, "", 0, UartType::Uart16550A, 0x2F8, 3},
    {"Fd", "fd:3,type=16450", LineKind::Fd, "", 0, UartType::Uart16450, 0x2F8, 3},
    {"Tty", "tty:/dev/ttyS0,type=16550", LineKind::Tty, "", 0, UartType::Uart16550, 0x2F8, 3},
    {"ListenIpv6", "listen:[::1]:2323,telnet", LineKind::Listen, "::1", 2323, UartType::Uart16550A, 0x2F8, 3},
    {"ConnectIpv6", "connect:[fe80::1]:23", LineKind::Connect, "fe80::1", 23, UartType::Uart16550A, 0x2F8, 3},
};
class SettingTest : public ::testing::TestWithParam<SettingCase> {};
TEST_P(SettingTest, Parses) {
    const SettingCase& c = GetParam();
    ComSetting s;
    std::string error;
    ASSERT_TRUE(ParseComSetting(2, c.Text, s, error)) << error;
    EXPECT_EQ(s.Kind, c.Kind);
    EXPECT_EQ(s.Host, c.Host);
    EXPECT_EQ(s.Port, c.Port);
    EXPECT_EQ(s.Type, c.Type);
    EXPECT_EQ(s.Base, c.Base);
    EXPECT_EQ(s.Irq, c.Irq);
}
INSTANTIATE_TEST_SUITE_P(Settings, SettingTest, ::testing::ValuesIn(SettingCases),
                         [](const auto& test) { return std::string(test.param.Name); });

struct BadSettingCase {
    const char* Name;
    const char* Text;
    const char* Says; // a word the error must contain
};
// Several cases sit just past a limit: port 65536 is one over the 16-bit maximum, IRQ 16 one over
// the last line, and 0x3F9 one over a multiple of 8. The base 1016 equals 0x3F8 in decimal, but is
// refused because it lacks the hex form.
const BadSettingCase BadSettingCases[] = {
    {"UnknownKind", "modem:1", "kind"},
    {"ConnectWithoutHost", "connect:2323", "HOST:PORT"},
    {"PortZero", "listen:0", "port"},
    {"PortTooBig", "listen:65536", "port"},
    {"BadType", "listen:2323,type=16650", "type"},
    {"BaseNotHex", "listen:2323,base=1016", "base"},
    {"BaseUnaligned", "listen:2323,base=0x3F9", "base"},
    {"BaseOnTheSystemBoard", "listen:2323,base=0x20", "base"},
    {"IrqOfTheCascade", "listen:2323,irq=2", "IRQ"},
    {"IrqTooBig", "listen:2323,irq=16", "IRQ"},
    {"UnknownOption", "listen:2323,fast", "option"},
    {"TelnetOnAPty", "pty,telnet", "telnet"},
    {"FdWithoutNumber", "fd:x", "descriptor"},
    {"TtyWithoutDevice", "tty", "device"},
    {"Ipv6WithoutClosingBracket", "listen:[::1:2323", "brackets"},
    {"WaitOfNoSeconds", "pty,wait=0", "wait"},
    {"WaitOnAListener", "listen:2323,wait=5", "pty"},
};
class BadSettingTest : public ::testing::TestWithParam<BadSettingCase> {};
TEST_P(BadSettingTest, IsRefusedWithAReason) {
    const BadSettingCase& c = GetParam();
    ComSetting s;
    std::string error;
    ASSERT_FALSE(ParseComSetting(2, c.Text, s, error));
    EXPECT_NE(error.find(c.Says), std::string::npos) << error;
}
INSTANTIATE_TEST_SUITE_P(Settings, BadSettingTest, ::testing::ValuesIn(BadSettingCases),
                         [](const auto& test) { return std::string(test.param.Name); });

// The refusals that list kinds and options are built from their tables; the sysop reads them as they stand,
// without the test bench's kind.
TEST(SettingTexts, TheListsOfKindsNameTheSysopsKinds) {
    const struct {
        const char* Text;
        const char* Error;
    } cases[] = {
        {"modem:1", "unknown line kind \"modem\" (listen, connect, pty, fd or tty)"},
        {"tty:/dev/ttyS0,telnet", "telnet is for network lines (listen, connect, fd)"},
        {"connect:2323", "connect needs HOST:PORT"},
        {"pty:", "pty: an empty link name"},
        {"scripted:x", "scripted takes no arguments"},
        {"listen:2323,fast", "unknown option \"fast\" (telnet, utf8, paced, vt, type=, base=, irq=, wait=)"},
        {"listen:2323,telnet=1", "unknown option \"telnet=1\" (telnet, utf8, paced, vt, type=, base=, irq=, wait=)"},
        {"listen:2323,type=16650", "unknown UART type \"16650\" (8250b, 16450, 16550 or 16550a)"},
        {"listen:2323,type", "unknown option \"type\" (telnet, utf8, paced, vt, type=, base=, irq=, wait=)"},
    };
    for (const auto& c : cases) {
        ComSetting s;
        std::string error;
        EXPECT_FALSE(ParseComSetting(1, c.Text, s, error)) << c.Text;
        EXPECT_EQ(error, c.Error) << c.Text;
    }
    // The addresses are compared, not the contents, so a second row with the same kind would fail
    // here: the lookup could return only one of the two.
    for (const LineKindRow& row : LineKindRows())
        EXPECT_EQ(&LineKindOf(row.Kind), &row) << row.Name;
    EXPECT_EQ(LineKindUsage(LineKindOf(LineKind::Listen)), "listen:[ADDRESS:]PORT");
    EXPECT_EQ(LineKindUsage(LineKindOf(LineKind::Pty)), "pty[:LINK]");
    EXPECT_EQ(LineKindUsage(LineKindOf(LineKind::Scripted)), "scripted");
}

// A refused setting is named with its variable and ends the program, the port left off the bus; the test bench's
// own kind is refused there too.
TEST_F(LineTest, BadDoorComSettingNamesTheVariableAndEndsTheProgram) {
    const struct {
        const char* Name;
        const char* Value;
        // The address where the port would have answered had its setting been accepted; an
        // unclaimed port reads as 0xFF.
        uint16_t Base;
        const char* Says;
    } cases[] = {
        {"DOOR_COM3", "listen:2323,type=16650", 0x3E8, "DOOR_COM3"},
        {"DOOR_COM2", "scripted", 0x2F8, "DOOR_COM2=scripted: the scripted line is for tests"},
    };
    for (const auto& c : cases) {
        // The settings are read from the environment when the serial hardware starts, so the
        // variable must be set before that. It is removed again before the checks, so that it
        // cannot reach the next case or a later test.
        setenv(c.Name, c.Value, 1);
        testing::internal::CaptureStderr();
        int code = RunToHalt([] { SerialHardwareStart(); });
        std::string said = testing::internal::GetCapturedStderr();
        unsetenv(c.Name);
        EXPECT_EQ(code, 1) << c.Value;
        EXPECT_NE(said.find(c.Says), std::string::npos) << said;
        EXPECT_EQ(PortIn(c.Base), 0xFF) << c.Value;
    }
}

TEST_F(LineTest, ADoorComVariableOfNoComPortIsReported) {
    // COM10 begins like COM1, so a name matched by its first digit alone would be taken for a port
    // that exists.
    for (const char* name : {"DOOR_COM9", "DOOR_COM0", "DOOR_COM10"}) {
        setenv(name, "listen:2323", 1);
        testing::internal::CaptureStderr();
        int code = RunToHalt([] { SerialHardwareStart(); });
        std::string said = testing::internal::GetCapturedStderr();
        unsetenv(name);
        EXPECT_EQ(code, 1) << name;
        EXPECT_NE(said.find(std::string(name) + "=listen:2323: there is no COM"), std::string::npos) << said;
    }
}

TEST_F(LineTest, OverlappingPortsAreRefused) {
    Configure("scripted");
    std::string error;
    // COM3 is moved onto the address COM1 already holds. The error must name the port in the way,
    // and COM3's usual address must stay empty too.
    EXPECT_FALSE(ConfigureComPort(3, "scripted,base=0x3F8", error));
    EXPECT_NE(error.find("COM1"), std::string::npos);
    EXPECT_EQ(PortIn(0x3E8), 0xFF) << "a refused setting configures nothing";
}

// --- Scripted line ---

TEST_F(LineTest, HangUpDropsDcdWithAModemStatusInterrupt) {
    ScriptedLine& line = AttachScriptedLine(1);
    WatchModemStatus();
    EXPECT_EQ(ModemInterrupts, 0) << "the caller was there at power-on: no change to report";
    line.SetCarrier(false); // a scripted change outside a platform call is taken at once, as at idle
    EXPECT_EQ(ModemInterrupts, 1);
    // Masked to these two bits, the value must be the delta alone: carrier has changed and is now
    // off.
    EXPECT_EQ(LastMsr & (Msr::Dcd | Msr::DeltaDcd), Msr::DeltaDcd);
}

TEST_F(LineTest, DroppingDtrHangsUp) {
    ScriptedLine& line = AttachScriptedLine(1);
    // DTR is the only one of the three usual bits left out, so the hang-up can come from nothing
    // else.
    Com1.Out(Offset::Mcr, Mcr::Rts | Mcr::Out2);
    EXPECT_EQ(line.HangUps, 1);
    EXPECT_FALSE(Carrier());
}

TEST_F(LineTest, Utf8LineTranslatesBothWays) {
    Configure("scripted,utf8");
    ScriptedLine& line = *ScriptedLineOf(1);
    SendThroughThr("\x1B[1m\xC9\xCD\x01\r\n");
    EXPECT_EQ(line.Sent, "\x1B[1m\u2554\u2550\x01\r\n") << "controls pass, CP437 becomes UTF-8";
    // The last character, E2 82 AC, is cut between two pushes, so the decoder must keep its first
    // two bytes until the third comes. It is then one character without a CP437 code and gives one
    // '?'; the 0xFF before it, which cannot occur in UTF-8, gives the other.
    line.Push("a\u00E9\u2554\xFF\xE2\x82");
    line.Push("\xAC");
    std::string got;
    Drain(got);
    EXPECT_EQ(got, "a\x82\xC9??") << "UTF-8 becomes CP437; a character it lacks and a bad byte become '?'";
}

TEST_F(LineTest, TelnetLineKeepsOptionBytesAwayFromTheDoor) {
    Configure("scripted,telnet");
    ScriptedLine& line = *ScriptedLineOf(1);
    EXPECT_EQ(line.TakeSent(),
              "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x18\xFF\xFA\x18\x01\xFF\xF0"s)
        << "WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY, DO TERMINAL-TYPE, SB TERMINAL-TYPE SEND";
    line.Push("\xFF\xFD\x00\xFF\xFB\x00"sv); // the caller agrees to binary both ways
    // The door must get a, one 0xFF for the doubled pair, then b, c and d; the WILL and the whole
    // subnegotiation vanish. The literals are split because a letter from a to f directly after a
    // hex escape would be read as part of it, and the sv suffix keeps the text whole past its zero
    // byte.
    line.Push("a\xFF\xFF"
              "b\xFF\xFB\x18"
              "c\xFF\xFA\x18\x00VT100\xFF\xF0"
              "d"sv);
    std::string got;
    Drain(got);
    EXPECT_EQ(got, "a\xFF"
                   "bcd");
    EXPECT_EQ(line.TakeSent(), "\xFF\xFA\x18\x01\xFF\xF0"s) << "the caller will name its type: SB TERMINAL-TYPE SEND";
    line.Push("\xFF\xFB\x1F"sv); // WILL NAWS, which this server does not take part in
    Drain(got);
    EXPECT_EQ(line.TakeSent(), "\xFF\xFE\x1F"s) << "DONT NAWS: libtelnet refuses what we do not offer";
    // Binary mode was agreed above, so the bare CR goes out without a NUL and only the 0xFF is
    // doubled.
    SendThroughThr("\xFF\r");
    EXPECT_EQ(line.TakeSent(), "\xFF\xFF\r");
}

// The vt option follows each whole ESC "[2J" of the door with ESC "[H" and changes nothing else; on a telnet line
// without it, the caller's terminal type decides, and a BBS terminal's stream stays as the door sends it.
TEST_F(LineTest, VtHomesTheCursorAfterEachClearForVtStyleCallersOnly) {
    struct {
        const char* Name;
        const char* Setting;
        std::string_view Answer; // what the caller says to DO TERMINAL-TYPE and SEND
        bool Homes;
    } cases[] = {
        {"vt chosen", "scripted,vt", "", true},
        {"no option, no telnet", "scripted", "", false},
        {"telnet, XTERM", "scripted,telnet", "\xFF\xFB\x18\xFF\xFA\x18\x00XTERM\xFF\xF0"sv, true},
        {"telnet, linux console", "scripted,telnet", "\xFF\xFB\x18\xFF\xFA\x18\x00linux\xFF\xF0"sv, true},
        {"telnet, tmux", "scripted,telnet", "\xFF\xFB\x18\xFF\xFA\x18\x00tmux-256color\xFF\xF0"sv, true},
        {"telnet, screen", "scripted,telnet", "\xFF\xFB\x18\xFF\xFA\x18\x00SCREEN\xFF\xF0"sv, true},
        {"telnet, VT100", "scripted,telnet", "\xFF\xFB\x18\xFF\xFA\x18\x00VT100\xFF\xF0"sv, true},
        {"telnet, ANSI-BBS", "scripted,telnet", "\xFF\xFB\x18\xFF\xFA\x18\x00ANSI-BBS\xFF\xF0"sv, false},
        {"telnet, SyncTERM", "scripted,telnet", "\xFF\xFB\x18\xFF\xFA\x18\x00syncterm\xFF\xF0"sv, false},
        {"telnet, type refused", "scripted,telnet", "\xFF\xFC\x18"sv, false},
        {"telnet, no answer", "scripted,telnet", "", false},
        // Debian's telnet back from the BBS's menu, its option on since the door before: no WILL, the name only.
        {"telnet, option on already, XTERM", "scripted,telnet", "\xFF\xFA\x18\x00XTERM\xFF\xF0"sv, true},
        {"telnet, option on already, ANSI-BBS", "scripted,telnet", "\xFF\xFA\x18\x00ANSI-BBS\xFF\xF0"sv, false},
    };
    // Two clears count here. ESC "[22J" and ESC "[2K" only resemble one, and the ESC "[" that a
    // new ESC cuts short must not hide the whole clear right after it.
    const std::string door = "a\x1B[2J\r\nb\x1B[22J\x1B[\x1B[2Jc\x1B[2K";
    const std::string homed = "a\x1B[2J\x1B[H\r\nb\x1B[22J\x1B[\x1B[2J\x1B[Hc\x1B[2K";
    for (const auto& c : cases) {
        // Each case configures COM1 anew, so no terminal type or binary mode carries over from the
        // case before.
        Configure(c.Setting);
        ScriptedLine& line = *ScriptedLineOf(1);
        // Binary both ways, so that the stream carries no telnet CR NUL.
        if (std::string(c.Setting).find("telnet") != std::string::npos) line.Push("\xFF\xFD\x00\xFF\xFB\x00"sv);
        line.Push(c.Answer);
        std::string got;
        Drain(got);
        // Throws away what the line sent while negotiating, so that the comparison below sees the
        // door's text alone.
        line.TakeSent();
        SendThroughThr(door);
        EXPECT_EQ(line.TakeSent(), c.Homes ? homed : door) << c.Name;
        EXPECT_EQ(ComLine(1)->VtActive(), c.Homes) << c.Name;
    }
}

TEST_F(LineTest, TelnetOutsideBinaryModeFollowsTheCrNulRule) {
    Configure("scripted,telnet");
    ScriptedLine& line = *ScriptedLineOf(1);
    line.Push("\xFF\xFE\x00\xFF\xFC\x00"sv); // the caller refuses binary both ways
    line.Push("x\r\ny\r");
    // The NUL comes in a separate piece from its CR, so the filter has to remember the CR across
    // pushes to drop it. The door then reads y, CR, z.
    line.Push("\0z"sv);
    std::string got;
    Drain(got);
    EXPECT_EQ(got, "x\r\ny\rz");
    line.TakeSent();
    // The CR before LF passes as it is, while the CR before 3 gets a NUL after it. In the expected
    // text the 3 stands in a literal of its own, since "\03" would be a single octal escape.
    SendThroughThr("1\r\n2\r3");
    EXPECT_EQ(line.TakeSent(), "1\r\n2\r\0"
                               "3"s);
}

// --- TCP ---

TEST_F(LineTest, ListenAnswersTheCallerAndCarriesBytesBothWays) {
    int port = FreeLoopbackPort();
    Configure("listen:127.0.0.1:" + std::to_string(port));
    WatchModemStatus();
    EXPECT_FALSE(Carrier());
    int caller = Dial(port);
    // Waits on the handler's count rather than on Carrier(), whose MSR read could clear the delta
    // bit that the next check needs.
    ASSERT_TRUE(PumpUntil([] { return ModemInterrupts > 0; }));
    EXPECT_EQ(LastMsr & (Msr::Dcd | Msr::DeltaDcd), Msr::Dcd | Msr::DeltaDcd);
    ASSERT_EQ(write(caller, "ping", 4), 4);
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(got);
        return got.size() >= 4;
    }));
    EXPECT_EQ(got, "ping");
    SendThroughThr("pong");
    std::string back;
    ASSERT_TRUE(PumpUntil([&] { return ReadInto(caller, back, 0) && back.size() >= 4; }));
    EXPECT_EQ(back, "pong");
    close(caller);
    Sockets.clear();
    // Answering the call has already raised the count, so the hang-up is seen only as a rise above
    // this value.
    int before = ModemInterrupts;
    ASSERT_TRUE(PumpUntil([&] { return ModemInterrupts > before; }));
    EXPECT_EQ(LastMsr & (Msr::Dcd | Msr::DeltaDcd), Msr::DeltaDcd) << "hanging up drops DCD";
}

TEST_F(LineTest, NoByteIsLostAtFullSpeedEitherWay) {
    int port = FreeLoopbackPort();
    // A 16450 has no FIFO, so its receiver holds one byte and a line that delivers too early would
    // overrun at once.
    Configure("listen:" + std::to_string(port) + ",type=16450");
    int caller = Dial(port);
    ASSERT_TRUE(PumpUntil(Carrier));
    constexpr size_t Size = 300000;
    std::string up(Size, '\0'), down(Size, '\0');
    // The patterns repeat every 251 and 253 bytes, lengths that share no factor with a buffer of a
    // power of two, so a lost, doubled or swapped block shows as a difference.
    for (size_t i = 0; i < Size; ++i) {
        up[i] = static_cast<char>(i * 7 % 251);
        down[i] = static_cast<char>(i * 13 % 253);
    }
    std::string gotUp, gotDown;
    size_t sentUp = 0, sentDown = 0;
    for (int64_t end = NowMs() + GuardMs * 3; NowMs() < end;) {
        if (sentUp < Size) {
            // The socket does not block: a write may take only part of the rest, or fail when the
            // buffer is full, so the position moves by what was taken.
            ssize_t n = write(caller, up.data() + sentUp, Size - sentUp);
            if (n > 0) sentUp += static_cast<size_t>(n);
        }
        char buf[65536];
        ssize_t n = read(caller, buf, sizeof buf);
        if (n > 0) gotDown.append(buf, static_cast<size_t>(n));
        // Many register reads for each pair of socket calls, so that the UART's side sets the
        // pace. One LSR value serves both directions in a pass.
        for (int i = 0; i < 4096; ++i) {
            uint8_t lsr = Com1.In(Offset::Lsr);
            if (lsr & Lsr::DataReady) gotUp += static_cast<char>(Com1.In(Offset::Rbr));
            if ((lsr & Lsr::ThrEmpty) && sentDown < Size) Com1.Out(Offset::Thr, static_cast<uint8_t>(down[sentDown++]));
            // Reading the LSR clears its overrun bit, so every value read has to be checked; a
            // single look after the loop could miss a loss.
            ASSERT_EQ(lsr & Lsr::Overrun, 0);
        }
        if (gotUp.size() == Size && gotDown.size() == Size) break;
    }
    // The strings are compared as a condition so that a failure prints the two sizes and not
    // 300000 bytes.
    EXPECT_TRUE(gotUp == up) << gotUp.size() << " of " << Size << " bytes up, in order";
    EXPECT_TRUE(gotDown == down) << gotDown.size() << " of " << Size << " bytes down, in order";
}

TEST_F(LineTest, ListenOnTheIpv6LoopbackAnswersItsCaller) {
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // Binding to port 0 lets the kernel pick a free port and shows at the same time whether the
    // host has an IPv6 loopback. The address read back into a serves twice: its port goes into the
    // setting, and the caller connects to it.
    bool v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    if (v6) getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    if (probe >= 0) close(probe);
    if (!v6) GTEST_SKIP() << "no IPv6 loopback on this host";
    int port = ntohs(a.sin6_port);
    Configure("listen:[::1]:" + std::to_string(port));
    int caller = socket(AF_INET6, SOCK_STREAM, 0);
    Sockets.push_back(caller);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(PumpUntil([] { return Carrier(); }));
    ASSERT_EQ(write(caller, "ping", 4), 4);
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(got);
        return got.size() >= 4;
    }));
    EXPECT_EQ(got, "ping");
}

TEST_F(LineTest, DroppingDtrHangsUpTheNetworkCaller) {
    int port = FreeLoopbackPort();
    Configure("listen:" + std::to_string(port));
    int caller = Dial(port);
    ASSERT_TRUE(PumpUntil(Carrier));
    Com1.Out(Offset::Mcr, Mcr::Rts);
    EXPECT_FALSE(Carrier());
    pollfd p{caller, POLLIN, 0};
    // The caller's socket does not block, so a read made too early would give -1. Waiting until it
    // is readable makes the 0 below mean the end of the call.
    ASSERT_EQ(poll(&p, 1, GuardMs), 1);
    char c;
    EXPECT_EQ(read(caller, &c, 1), 0) << "the caller sees the call end";
}

TEST_F(LineTest, ConnectDialsOutOrSaysNobodyAnswers) {
    int port = FreeLoopbackPort();
    std::string error;
    // Nothing listens on the free port yet, so the dial fails while the port is being configured,
    // and the error must say why. The same port is then given a server and dialled again.
    EXPECT_FALSE(ConfigureComPort(1, "connect:127.0.0.1:" + std::to_string(port), error));
    EXPECT_NE(error.find("nobody answers"), std::string::npos) << error;
    int server = socket(AF_INET, SOCK_STREAM, 0);
    Sockets.push_back(server);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(server, 1), 0);
    Configure("connect:127.0.0.1:" + std::to_string(port));
    // Carrier is up with no wait in between: the line dials while it is configured, and the kernel
    // completes the connection from the backlog before the test accepts it.
    EXPECT_TRUE(Carrier());
    int far = accept(server, nullptr, nullptr);
    Sockets.push_back(far);
    SendThroughThr("dial");
    char buf[8] = {};
    // Peeking leaves the bytes in the socket, so each look starts from the first one and the wait
    // ends only when all four are there together.
    ASSERT_TRUE(PumpUntil([&] { return recv(far, buf, 4, MSG_PEEK | MSG_DONTWAIT) == 4; }));
    EXPECT_EQ(std::string(buf, 4), "dial");
}

// --- Telnet against the system's telnet client ---

TEST_F(LineTest, RealTelnetClientNegotiatesAndNoOptionByteReachesTheDoor) {
    int port = FreeLoopbackPort();
    Configure("listen:127.0.0.1:" + std::to_string(port) + ",telnet");
    WatchModemStatus();
    PtyProcess client;
    ASSERT_TRUE(client.Start({"telnet", "127.0.0.1", std::to_string(port)}));
    StreamLine* line = ComLine(1);
    // Text sent before binary mode holds both ways could still have its CRs changed by the CR NUL
    // rule, so the test waits for both directions as well as for the carrier.
    ASSERT_TRUE(PumpUntil([&] { return ModemInterrupts > 0 && line->TelnetBinaryIn() && line->TelnetBinaryOut(); }));
    EXPECT_TRUE(LastMsr & Msr::Dcd);
    SendThroughThr("door says hi\r\n");
    ASSERT_TRUE(PumpUntil([&] { return client.ReadUntilContains("door says hi", 1); }));
    client.Send("typed\r");
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(got);
        return got.find('\r') != std::string::npos;
    }));
    EXPECT_EQ(got, "typed\r");
    client.Send("\x1D"); // the escape character, then quit
    client.ReadUntilContains("telnet>", GuardMs);
    client.Send("quit\r");
    int before = ModemInterrupts;
    ASSERT_TRUE(PumpUntil([&] { return ModemInterrupts > before && !(LastMsr & Msr::Dcd); }));
    client.Wait(GuardMs);
}

// --- pty, fd, tty ---

TEST_F(LineTest, PtyCarrierFollowsTheCallersOpenSlave) {
    Configure("pty");
    auto* pty = dynamic_cast<PtyLine*>(ComLine(1));
    ASSERT_NE(pty, nullptr);
    // One round of service gives the line a chance to look at its pty, so that the missing carrier
    // is a finding and not just the state at the start.
    ServiceHost(0);
    EXPECT_FALSE(Carrier()) << "nobody has the slave open yet";
    // O_NOCTTY keeps the slave from becoming the test's controlling terminal, where closing it
    // could send the test a hangup signal.
    int slave = open(pty->SlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(PumpUntil(Carrier));
    ASSERT_EQ(write(slave, "key\r", 4), 4);
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(got);
        return got.size() >= 4;
    }));
    EXPECT_EQ(got, "key\r") << "raw: no newline translation";
    SendThroughThr("screen\n");
    std::string back;
    ASSERT_TRUE(PumpUntil([&] { return ReadInto(slave, back, 0) && back.size() >= 7; }));
    EXPECT_EQ(back, "screen\n");
    close(slave);
    ASSERT_TRUE(PumpUntil([] { return !Carrier(); }));
}

// The wait for the caller has no end of its own, so an end from outside that comes as it begins (a BBS that hangs
// up the node at once) must still end it: a wait that slept through the signal would hold the node for ever. The
// signal is raised just before the wait, the moment a signal that falls between the look at the flags and poll()
// is in. A guard alarm wakes a wait that slept through it, so that the test fails instead of hanging.
volatile sig_atomic_t GuardFired;
// Setting the flag is all it has to do; the signal's arrival is what interrupts the blocked wait.
void OnGuard(int) {
    GuardFired = 1;
}

TEST_F(LineTest, ASignalJustBeforeTheWaitForTheCallerEndsIt) {
    const char* lines[] = {"listen", "pty"};
    const int signals[] = {SIGTERM, SIGHUP, SIGINT};
    struct sigaction guard {
    }, before{};
    guard.sa_handler = OnGuard;
    sigaction(SIGALRM, &guard, &before);
    for (const char* line : lines)
        for (int signo : signals) {
            SCOPED_TRACE(std::string(line) + " " + strsignal(signo));
            // Each of the six pairs of line and signal ends the emulated program, so the next one
            // needs a fresh start.
            ResetEverything();
            Configure(line == "listen"s ? "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) : "pty");
            InstallSignalHandlers();
            GuardFired = 0;
            alarm(GuardMs / 1000);
            // The signal is raised inside the run, after the handlers are in place, so it is
            // already noted when the wait begins. The run must then end with code 255, and without
            // the alarm having fired.
            int code = RunToHalt([signo] {
                raise(signo);
                WaitForCallers();
            });
            alarm(0);
            EXPECT_EQ(code, 255);
            EXPECT_FALSE(GuardFired) << "the wait slept through the signal";
        }
    // Puts back the default actions, so that a later test or the test runner itself can be ended
    // by these signals again.
    for (int signo : signals)
        signal(signo, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigaction(SIGALRM, &before, nullptr);
}

TEST_F(LineTest, InheritedDescriptorCarriesTheCallUntilItsEnd) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Sockets.push_back(pair[1]);
    // One end goes to the line by its number, and only the other is kept for the test to close. A
    // connected descriptor is a call already in progress, so carrier is expected at once.
    Configure("fd:" + std::to_string(pair[0]));
    EXPECT_TRUE(Carrier());
    ASSERT_EQ(write(pair[1], "in", 2), 2);
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(got);
        return got.size() >= 2;
    }));
    EXPECT_EQ(got, "in");
    SendThroughThr("out");
    char buf[8] = {};
    ASSERT_TRUE(PumpUntil([&] { return recv(pair[1], buf, 3, MSG_PEEK | MSG_DONTWAIT) == 3; }));
    EXPECT_EQ(std::string(buf, 3), "out");
    close(pair[1]);
    Sockets.clear();
    ASSERT_TRUE(PumpUntil([] { return !Carrier(); }));
}

TEST_F(LineTest, TtyTakesItsSpeedAndFormatFromTheUart) {
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    Sockets.push_back(master);
    Sockets.push_back(slave);
    Configure(std::string("tty:") + name);
    // With DLAB set, the first two registers take the divisor: 115200 / 48 = 2400 baud. Writing
    // 0x07 to the LCR afterwards clears DLAB again, so that the data register can be read below,
    // and sets the format.
    Com1.Out(Offset::Lcr, Lcr::Dlab);
    Com1.Out(Offset::Dll, 48);
    Com1.Out(Offset::Dlm, 0);
    Com1.Out(Offset::Lcr, 0x07); // 2400 baud, 8 data bits, no parity, 2 stop bits
    termios t{};
    // Terminal settings belong to the device and not to one descriptor, so the test's own slave
    // descriptor shows what the line has set through its own.
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    // A pty keeps the speed and the stop bits but forces 8 data bits without parity, so only those are seen here.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO)) << "raw mode";
    ASSERT_EQ(write(master, "tt", 2), 2);
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        Drain(got);
        return got.size() >= 2;
    }));
    EXPECT_EQ(got, "tt");
}

} // namespace

namespace {

TEST_F(LineTest, ACursorKeyComesInOneRoundOfHostService) {
    // FIFO off: the receiver holds one byte. The key's other two bytes wait in the line and follow as the receiver
    // is read, without another round of host service (which costs a poll and a read each).
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Sockets.push_back(pair[1]);
    Configure("fd:" + std::to_string(pair[0]) + ",type=16450");
    ASSERT_EQ(write(pair[1], "\x1B[A", 3), 3);
    // Host service stops as soon as the first byte is in the receiver. From there Drain alone must
    // produce the other two, since it only reads the UART's registers.
    ASSERT_TRUE(PumpUntil([] { return (Com1.In(Offset::Lsr) & Lsr::DataReady) != 0; }));
    std::string got;
    Drain(got);
    EXPECT_EQ(got, "\x1B[A");
    EXPECT_EQ(Com1.In(Offset::Lsr) & Lsr::Overrun, 0) << "the line waits for the receiver's room";
}

} // namespace
