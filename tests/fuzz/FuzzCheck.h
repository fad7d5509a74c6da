// A broken rule of the code under a fuzzer: said, and the process ended the way libFuzzer records as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void Check(bool sound, const char* what) {
    if (sound) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace fuzz

// The rule is said as it is written.
#define FUZZ_CHECK(sound) fuzz::Check((sound), "check failed: " #sound)
