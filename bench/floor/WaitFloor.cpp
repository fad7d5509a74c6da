// The floor of a waiting program: what the host itself charges for five wake-ups a second with one small write
// each, the holding screen's animation rate, and nothing else. The benchmarks run it beside the door, measured
// the same way, as the yardstick for the door's waiting step.
//
// floor-wait DECISIONS adds to each step that many decisions, each a call to a function of its own that makes one
// branch, the same way at every step: as a program's path through its layers is made of calls and tests. A
// processor that ran other programs during the 200 ms sleep has forgotten each branch by the next step, so every
// one is paid for again: what a step's count of distinct branches costs by itself (250, 500, 1000 or 1500).
#include <cstdlib>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr unsigned MostDecisions = 1500;
unsigned Taken[MostDecisions]; // the way each decision goes: set once, the same at every step
volatile unsigned Kept;        // the decisions' result, so that the compiler keeps them

template <unsigned I> [[gnu::noinline]] unsigned Decide(unsigned value) {
    if (Taken[I]) {
        // An empty barrier on one way only, so that the compiler keeps the branch instead of selecting a value.
        asm volatile("" ::: "memory");
        return value * 3 + I;
    }
    return value ^ (I * 7 + 1);
}

template <unsigned... I> unsigned DecideAll(unsigned value, std::integer_sequence<unsigned, I...>) {
    ((value = Decide<I>(value)), ...);
    return value;
}

template <unsigned N> unsigned Decisions(unsigned value) {
    return DecideAll(value, std::make_integer_sequence<unsigned, N>{});
}

} // namespace

int main(int argc, char** argv) {
    unsigned (*decide)(unsigned) = nullptr;
    if (argc > 1) {
        switch (std::atoi(argv[1])) {
        case 0: break;
        case 250: decide = Decisions<250>; break;
        case 500: decide = Decisions<500>; break;
        case 1000: decide = Decisions<1000>; break;
        case 1500: decide = Decisions<MostDecisions>; break;
        default: return 2;
        }
    }
    for (unsigned i = 0; i < MostDecisions; ++i)
        Taken[i] = (i * 2654435761u) >> 31;
    unsigned value = 1;
    // One animation step: a cursor move and a letter, as the holding screen sends them.
    static const char Step[] = "\x1B[11;50HH";
    for (;;) {
        // The step's 200 ms, waited on standard input as the door waits on its terminal: a key ends the program.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&in, 1, 200);
        if (ready > 0) return 0;
        if (decide) value = decide(value);
        Kept = value;
        if (write(STDOUT_FILENO, Step, sizeof Step - 1) < 0) return 1;
    }
}
