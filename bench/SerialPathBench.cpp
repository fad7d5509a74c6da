// The door's whole output path on a real line: bytes per second from SendRemote through the port's buffer, the
// interrupt service, the UART and the TCP line to the caller's socket; and the time from the door's start (the
// caller's line answered) to the caller holding the whole logo, for the built door.
#include "bench/LoopbackCaller.h"
#include "door/DoorState.h"
#include "door/NodeFields.h"
#include "door/NodeFiles.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Idle.h"
#include "platform/Machine.h"
#include "platform/SerialHardware.h"
#include "screen/DirectVideo.h"
#include "screen/Output.h"
#include "screen/ScreenState.h"
#include "serial/PortLayer.h"
#include "serial/SerialState.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// SendRemote to a caller that reads as fast as loopback lets it, in its own thread as a remote caller would.
void SendRemoteToTcpCaller(benchmark::State& state) {
    ResetMachine();
    ClockReset(); // the host's clock: the drain waits are real waits here
    SerialReset();
    ScreenReset();
    DoorReset();
    ConsoleInit();
    DetectVideo();
    PortLayerInit();
    UartInit();
    TimerInit();
    int caller = AnswerCallerOnCom1(state);
    if (caller < 0) return;
    WaitForCallers();
    std::atomic<uint64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char sink[65536];
        while (!stop) {
            pollfd p{caller, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = read(caller, sink, sizeof sink);
            if (n <= 0) break;
            received += static_cast<uint64_t>(n);
        }
    });
    OpenPort(Screen.DoorPort, 0, 1000, 1000);
    SetLine(Screen.DoorPort, 115200, 0, 8, 1);
    SetDtr(Screen.DoorPort, true);
    SetRts(Screen.DoorPort, true);
    DropFile.LocalMode = 0;
    // A kilobyte of text without BS, which SendRemote expands to three bytes.
    std::string text(1024, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(' ' + i % 90);
    constexpr int TextsPerIteration = 256;
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < TextsPerIteration; ++i)
            SendRemote(text);
        sent += TextsPerIteration * text.size();
        // Counted once the caller has every byte, not when the last one was queued.
        DrainOutput(Screen.DoorPort, 100);
        while (received < sent)
            ServiceHost(1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    stop = true;
    reader.join();
    ClosePort(Screen.DoorPort);
    close(caller);
    RemoveComPort(1);
}
BENCHMARK(SendRemoteToTcpCaller)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The built door, headless, with COM1 listening; the caller dials the moment the door says it waits, and the
// clock runs from the answered call to the last byte of the logo's last row.
void DoorStartToWholeLogo(benchmark::State& state) {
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
        int err[2];
        if (pipe(err) != 0) break;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(err[1], STDERR_FILENO);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            setenv("SYSTEM", "C:\\BBS", 1);
            setenv("DOOR_DRIVE_C", root.c_str(), 1);
            std::string com1 = "listen:127.0.0.1:" + std::to_string(port);
            setenv("DOOR_COM1", com1.c_str(), 1);
            execl(door.c_str(), door.c_str(), "1", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(err[1]);
        std::string said;
        char buf[256];
        while (said.find("waiting for a caller") == std::string::npos) {
            ssize_t n = read(err[0], buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, static_cast<size_t>(n));
        }
        state.ResumeTiming();
        int caller = Dial(port);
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
BENCHMARK(DoorStartToWholeLogo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();
