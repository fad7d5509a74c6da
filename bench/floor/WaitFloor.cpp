// The floor of a waiting program: what the host itself charges for five wake-ups a second with one small write
// each, the holding screen's animation rate, and nothing else. The benchmarks run it beside the door, measured
// the same way, as the yardstick for the door's waiting step.
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

int main() {
    // One animation step: a cursor move and a letter, as the holding screen sends them.
    static const char Step[] = "\x1B[11;50HH";
    for (;;) {
        // The step's 200 ms, waited on standard input as the door waits on its terminal: a key ends the program.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&in, 1, 200);
        if (ready > 0) return 0;
        if (write(STDOUT_FILENO, Step, sizeof Step - 1) < 0) return 1;
    }
}
