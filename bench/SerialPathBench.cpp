// The door's whole output path on a real line: bytes per second from SendRemote through the port's buffer, the
// interrupt service, the UART and the TCP line to the caller's socket; and the time from the door's start (the
// caller's line answered) to the caller holding the whole logo, for the built door.
#include "bench/LoopbackCaller.h"
#include "door/DoorState.h"
#include "door/NodeFields.h"
#include "door/NodeFiles.h"
#include "door/Startup.h"
#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/core/Idle.h"
#include "platform/devices/Console.h"
#include "platform/devices/SerialHardware.h"
#include "platform/devices/Uart.h"
#include "platform/machine/Machine.h"
#include "screen/DirectVideo.h"
#include "screen/Output.h"
#include "screen/ScreenState.h"
#include "serial/PortLayer.h"
#include "serial/SerialState.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The machine and the kit's units as the door starts them, on the host's clock: the drain waits are real waits.
void StartOnHostClock() {
    ResetMachine();
    ClockReset();
    SerialReset();
    ScreenReset();
    DoorReset();
    StartUnits();
}

// The door's port on COM1 as the kit opens it for a caller, at the drop file's speed, 8N1, DTR and RTS up.
void OpenDoorPort(int32_t baud) {
    OpenPort(Screen.DoorPort, 0, 1000, 1000);
    SetLine(Screen.DoorPort, baud, 0, 8, 1);
    SetDtr(Screen.DoorPort, true);
    SetRts(Screen.DoorPort, true);
    DropFile.LocalMode = 0;
}

// Printable text without BS (which SendRemote expands to three bytes).
std::string PrintableText(size_t size) {
    std::string text(size, 'x');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(' ' + i % 90);
    return text;
}

// The CPU time of the calling thread, in nanoseconds: the sender's own cost, without the caller's thread.
double ThreadCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The yardstick of the output road: a plain sender on the same loopback path, the same kilobyte texts written
// with one send() each to a caller that reads as the door's caller does.
void PlainSenderToTcpCaller(benchmark::State& state) {
    int port = FreePort();
    int listener = ListenOnLoopback(port);
    if (listener < 0) {
        state.SkipWithError("cannot listen on loopback");
        return;
    }
    int caller = Dial(port);
    int sender = accept(listener, nullptr, nullptr);
    close(listener);
    // As the door's TCP line is set: each write leaves at once.
    int on = 1;
    setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    CountingReader reader(caller);
    std::string text(1024, 'x');
    constexpr int TextsPerIteration = 256;
    uint64_t sent = 0;
    double cpuNs = 0;
    for (auto _ : state) {
        double cpu0 = ThreadCpuNs();
        for (int i = 0; i < TextsPerIteration; ++i)
            for (size_t at = 0; at < text.size();) {
                ssize_t n = send(sender, text.data() + at, text.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        sent += TextsPerIteration * text.size();
        while (reader.Received < sent)
            usleep(100);
        cpuNs += ThreadCpuNs() - cpu0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    state.counters["cpu_ns_per_byte"] = cpuNs / static_cast<double>(sent);
    reader.Finish();
    close(sender);
    close(caller);
}
BENCHMARK(PlainSenderToTcpCaller)->Unit(benchmark::kMillisecond)->UseRealTime();

// SendRemote to a caller that reads as fast as loopback lets it, in its own thread as a remote caller would; on a
// plain line (argument 0) or a telnet line (argument 1), whose caller answers none of the door's questions.
void SendRemoteToTcpCaller(benchmark::State& state) {
    StartOnHostClock();
    int caller = AnswerCallerOnCom1(state, state.range(0) == 1 ? ",telnet" : "");
    if (caller < 0) return;
    WaitForCallers();
    CountingReader reader(caller);
    OpenDoorPort(115200);
    std::string text = PrintableText(1024);
    constexpr int TextsPerIteration = 256;
    uint64_t sent = 0;
    double cpuNs = 0;
    uint64_t cyclesBefore = Bus.TransmitCycles;
    for (auto _ : state) {
        double cpu0 = ThreadCpuNs();
        for (int i = 0; i < TextsPerIteration; ++i)
            SendRemote(text);
        sent += TextsPerIteration * text.size();
        // Counted once the caller has every byte, not when the last one was queued. The wait for the caller is the
        // yardstick's: a look every 100 microseconds, each a round of host service that hands over what the line
        // holds. A round that slept in poll() instead would wake only when the next millisecond came, since the
        // caller's reading is nothing the door's poll can see.
        DrainOutput(Screen.DoorPort, 100);
        for (ServiceHost(0); reader.Received < sent; ServiceHost(0))
            usleep(100);
        cpuNs += ThreadCpuNs() - cpu0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    state.counters["cpu_ns_per_byte"] = cpuNs / static_cast<double>(sent);
    // The share of the bytes that went as one whole transmit cycle each; the rest went access by access.
    state.counters["cycled_pct"] =
        static_cast<double>(Bus.TransmitCycles - cyclesBefore) * 100 / static_cast<double>(sent);
    reader.Finish();
    ClosePort(Screen.DoorPort);
    close(caller);
    RemoveComPort(1);
}
BENCHMARK(SendRemoteToTcpCaller)->ArgName("telnet")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The door kit's output on a paced line at the drop file's speed: SendRemote of a long text to a TCP caller, the
// transmitter fed by its interrupt. Counted: the process's wake-ups a second against a real 16550A's transmitter
// interrupts (one per 16 characters), the door thread's CPU share (the caller's thread left out), the rate at the
// caller against the line's, and how early the caller ever held a byte against the line's character time (never early
// is 0 or less).
void SendRemoteOnPacedLine(benchmark::State& state) {
    int32_t baud = static_cast<int32_t>(state.range(0));
    size_t total = static_cast<size_t>(state.range(1));
    StartOnHostClock();
    int port = FreePort();
    std::string error;
    if (!ConfigureComPort(1, "listen:127.0.0.1:" + std::to_string(port) + ",paced", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    int caller = Dial(port);
    WaitForCallers();
    OpenDoorPort(baud);
    const double charNs = 10e9 / baud;
    std::string text = PrintableText(250);
    double wakeups = 0, cpuShare = 0, rate = 0, earliest = -1e18;
    for (auto _ : state) {
        std::atomic<uint64_t> received{0};
        std::atomic<double> early{-1e18};
        std::atomic<double> lastNs{0};
        auto start = std::chrono::steady_clock::now();
        std::thread reader([&] {
            char sink[65536];
            while (received < total) {
                pollfd p{caller, POLLIN, 0};
                if (poll(&p, 1, 1000) <= 0) break;
                ssize_t n = read(caller, sink, sizeof sink);
                if (n <= 0) break;
                received += static_cast<uint64_t>(n);
                double elapsed =
                    std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                // The n-th character can be whole at the caller only n character times after the first started.
                double ahead = (static_cast<double>(received) * charNs - elapsed) / charNs;
                if (ahead > early) early = ahead;
                lastNs = elapsed;
            }
        });
        uint64_t sleepsBefore = Idle.Sleeps;
        timespec cpu0, cpu1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        for (size_t sent = 0; sent < total; sent += text.size())
            SendRemote(text);
        DrainOutput(Screen.DoorPort, 1000);
        // The last characters leave the UART at their own times after the port's buffer has emptied.
        while (received < total && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            ServiceHost(10);
        reader.join();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double cpu =
            static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
        wakeups = static_cast<double>(Idle.Sleeps - sleepsBefore) / seconds;
        cpuShare = cpu / seconds * 100;
        // The rate is counted to the last byte's arrival: what follows is the benchmark's own wait for it.
        rate = static_cast<double>(received) / (lastNs / 1e9);
        if (early > earliest) earliest = early;
    }
    const double fifoInterrupts = baud / 10.0 / 16;
    state.counters["wakeups_per_s"] = wakeups;
    state.counters["fifo_irq_per_s"] = fifoInterrupts;
    state.counters["wakeup_ratio"] = wakeups / fifoInterrupts;
    state.counters["cpu_pct"] = cpuShare;
    state.counters["rate_dev_pct"] = (rate / (baud / 10.0) - 1) * 100;
    state.counters["max_early_chars"] = earliest;
    ClosePort(Screen.DoorPort);
    close(caller);
    RemoveComPort(1);
}
BENCHMARK(SendRemoteOnPacedLine)
    ->Args({115200, 23040})
    ->Args({2400, 600})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

std::string BuildDir() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
}

void WriteRecord(const std::string& path, NodeRecordKind kind, const std::vector<std::string>& pairs) {
    std::vector<uint8_t> record(RecordSize(kind), 0);
    for (const std::string& pair : pairs) {
        size_t eq = pair.find('=');
        SetField(record.data(), *FindField(kind, pair.substr(0, eq)), pair.substr(eq + 1));
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
}

// The built door, headless. Listening (argument 0): the caller dials the moment the door says it waits, and the
// clock runs from the answered call to the last byte of the logo's last row. Dialling out (argument 1): the bench
// listens, and the clock runs from the door's start to the same last byte.
void DoorStartToWholeLogo(benchmark::State& state) {
    bool dialsOut = state.range(0) == 1;
    std::string root = std::filesystem::temp_directory_path() / ("serial-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(root + "/BBS/NODE1");
    WriteRecord(root + "/BBS/CONFIG.1", NodeRecordKind::Config,
                {"DropFilePath=C:\\BBS\\NODE1", "CapturePath=C:\\BBS", "ComPortNumber=1"});
    WriteRecord(root + "/BBS/NODE1/TWDOOR.1", NodeRecordKind::Drop,
                {"UserName=Bench Caller", "SecondsLeft=3600", "Emulation=ANS", "LocalMode=0", "StatusBarOn=1",
                 "BaudRate=38400"});
    const std::string door = BuildDir() + "/warden";
    const std::string logoEnd = "Warden door kit";
    for (auto _ : state) {
        state.PauseTiming();
        int port = FreePort();
        int listener = -1;
        if (dialsOut) {
            listener = ListenOnLoopback(port, SOCK_STREAM | SOCK_CLOEXEC);
            if (listener < 0) {
                state.SkipWithError("cannot listen on loopback");
                break;
            }
        }
        int err[2];
        if (pipe(err) != 0) break;
        if (dialsOut) state.ResumeTiming();
        pid_t pid = fork();
        if (pid == 0) {
            dup2(err[1], STDERR_FILENO);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            setenv("SYSTEM", "C:\\BBS", 1);
            setenv("DOOR_DRIVE_C", root.c_str(), 1);
            setenv("DOOR_CONSOLE_DIR", root.c_str(), 1);
            std::string com1 = (dialsOut ? "connect:127.0.0.1:" : "listen:127.0.0.1:") + std::to_string(port);
            setenv("DOOR_COM1", com1.c_str(), 1);
            execl(door.c_str(), door.c_str(), "1", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(err[1]);
        int caller = -1;
        char buf[256];
        if (dialsOut) {
            caller = accept(listener, nullptr, nullptr);
            close(listener);
        } else {
            std::string said;
            while (said.find("waiting for a caller") == std::string::npos) {
                ssize_t n = read(err[0], buf, sizeof buf);
                if (n <= 0) break;
                said.append(buf, static_cast<size_t>(n));
            }
            state.ResumeTiming();
            caller = Dial(port);
        }
        std::string got;
        while (got.find(logoEnd) == std::string::npos) {
            ssize_t n = read(caller, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        state.PauseTiming();
        if (got.find(logoEnd) == std::string::npos) state.SkipWithError("the caller never got the whole logo");
        close(caller);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(err[0]);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(DoorStartToWholeLogo)
    ->ArgName("dials_out")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

} // namespace

BENCHMARK_MAIN();
