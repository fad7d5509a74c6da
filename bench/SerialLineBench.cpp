// The serial hardware's speed: bytes per second from the UART's transmit register to a TCP caller on loopback
// (unpaced), and how close the paced transmitter comes to the character time at 2400 and 115,200 baud.
#include "bench/LoopbackCaller.h"
#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/core/Idle.h"
#include "platform/devices/Uart.h"
#include "platform/lines/LineScripted.h"
#include "platform/machine/Machine.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using namespace UartRegs;
constexpr uint16_t Com1 = 0x3F8;

void ThrToTcpCaller(benchmark::State& state) {
    ResetMachine();
    int caller = AnswerCallerOnCom1(state);
    if (caller < 0) return;
    fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
    while (!(PortIn(Com1 + Offset::Msr) & Msr::Dcd))
        ServiceHost(1);
    constexpr size_t Block = 1 << 20;
    char sink[65536];
    size_t received = 0;
    for (auto _ : state) {
        size_t target = received + Block;
        for (size_t sent = 0; sent < Block;) {
            if (PortIn(Com1 + Offset::Lsr) & Lsr::ThrEmpty) {
                PortOut(Com1 + Offset::Thr, static_cast<uint8_t>(sent));
                ++sent;
            }
            if ((sent & 4095) == 0) {
                ssize_t n = read(caller, sink, sizeof sink);
                if (n > 0) received += static_cast<size_t>(n);
            }
        }
        while (received < target) {
            ServiceHost(1);
            ssize_t n = read(caller, sink, sizeof sink);
            if (n > 0) received += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Block));
    close(caller);
    ResetMachine();
}
BENCHMARK(ThrToTcpCaller)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sends characters through a paced UART as a driver's polling loop would and compares the time they took on the
// wire with the character time.
void PacedAccuracy(benchmark::State& state) {
    uint32_t baud = static_cast<uint32_t>(state.range(0));
    int count = static_cast<int>(state.range(1));
    ResetMachine();
    ClockReset(); // the host's clock: pacing is measured in real time
    std::string error;
    ConfigureComPort(1, "scripted,paced", error);
    uint16_t divisor = static_cast<uint16_t>(BaudClock / baud);
    PortOut(Com1 + Offset::Lcr, Lcr::Dlab);
    PortOut(Com1 + Offset::Dll, static_cast<uint8_t>(divisor & 0xFF));
    PortOut(Com1 + Offset::Dlm, static_cast<uint8_t>(divisor >> 8));
    PortOut(Com1 + Offset::Lcr, 0x03);
    PortOut(Com1 + Offset::Fcr, 0x00); // FIFO off: one character in THR, one in the shift register
    double expected = 10.0 / baud;
    double worst = 0, sum = 0;
    int runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            while (!(PortIn(Com1 + Offset::Lsr) & Lsr::ThrEmpty)) {
            }
            PortOut(Com1 + Offset::Thr, 'U');
        }
        while (!(PortIn(Com1 + Offset::Lsr) & Lsr::TxEmpty)) {
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double perChar = seconds / count;
        double deviation = (perChar - expected) / expected * 100;
        sum += deviation;
        ++runs;
        if (std::abs(deviation) > std::abs(worst)) worst = deviation;
    }
    state.counters["char_us"] = expected * 1e6;
    state.counters["mean_dev_pct"] = sum / runs;
    state.counters["worst_dev_pct"] = worst;
    ResetMachine();
}
BENCHMARK(PacedAccuracy)->Args({2400, 100})->Args({115200, 10000})->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
