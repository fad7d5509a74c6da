// The host's monotonic time and the units the virtual PC counts it in. Device pacing and the idle wait run on
// it; the BIOS clock (Clock.h) is the PC's time of day and is kept apart from it.
#pragma once

#include <cstdint>

constexpr int64_t MsPerSecond = 1000;
constexpr int64_t NsPerMs = 1000000;
constexpr int64_t NsPerSecond = NsPerMs * MsPerSecond;

// Host monotonic nanoseconds and milliseconds.
int64_t HostNs();
int64_t HostMs();
