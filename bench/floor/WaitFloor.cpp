// The floor of a waiting program: what the host itself charges for five wake-ups a second with one small write
// each, the holding screen's animation rate, and nothing else. The benchmarks run it beside the door, measured
// the same way, as the yardstick for the door's waiting step.
//
// floor-wait PAGES adds to each step a walk through PAGES pages of its own memory, each read's address taken from
// the read before, as a program's calls and records lead it from page to page: what a step pays for the pages it
// touches after a sleep, whose address translations and cache lines other programs have pushed out meanwhile.
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int MaxPages = 256;
constexpr int WordsPerPage = 4096 / sizeof(uintptr_t);
alignas(4096) uintptr_t Memory[MaxPages * WordsPerPage];

// Links the pages into one chain in a scattered order, a different cache line in each; returns its first link.
uintptr_t* LinkPages(int pages) {
    auto link = [](int page) { return &Memory[page * WordsPerPage + (page % 64) * 8]; };
    int at = 0;
    for (int i = 1; i < pages; ++i) {
        int next = (i * 97) % MaxPages; // 97 is prime to 256: every page once
        *link(at) = reinterpret_cast<uintptr_t>(link(next));
        at = next;
    }
    return pages > 0 ? link(0) : nullptr;
}

} // namespace

int main(int argc, char** argv) {
    int pages = argc > 1 ? std::atoi(argv[1]) : 0;
    if (pages < 0 || pages > MaxPages) return 2;
    uintptr_t* chain = LinkPages(pages);
    // One animation step: a cursor move and a letter, as the holding screen sends them.
    static const char Step[] = "\x1B[11;50HH";
    for (;;) {
        // The step's 200 ms, waited on standard input as the door waits on its terminal: a key ends the program.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&in, 1, 200);
        if (ready > 0) return 0;
        const uintptr_t* at = chain;
        for (int i = 1; i < pages; ++i)
            at = reinterpret_cast<const uintptr_t*>(*at);
        // The walk's end is used, so that the compiler keeps it.
        if (at && *at == 1) return 1;
        if (write(STDOUT_FILENO, Step, sizeof Step - 1) < 0) return 1;
    }
}
