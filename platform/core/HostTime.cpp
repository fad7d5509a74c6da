/*
 * Reads one monotonic clock for both units.
 */
#include "platform/core/HostTime.h"

#include <ctime>

int64_t HostNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * NsPerSecond + ts.tv_nsec;
}

int64_t HostMs() {
    // Truncates: 1,999,999 ns gives 1 ms.
    return HostNs() / NsPerMs;
}
