// The test bench: a virtual PC reset to power-on with the test clock, a headless console and no lines, and the
// system's state back to zero, so each test starts from the program's start.
#pragma once

#include <functional>
#include <gtest/gtest.h>

// Resets the machine and every subsystem's state, and catches the end of the program (Halt) for RunToHalt.
void ResetEverything();

// Runs body; when the program ends inside it (Halt), returns the exit code; when body returns, returns -1.
// The exit procedures have run by then, as they would at the end of a real run.
int RunToHalt(const std::function<void()>& body);

class VirtualPcTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetEverything(); }
};
