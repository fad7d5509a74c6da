/*
 * Carries a program's end out of the code under test: the halt hook that ResetEverything sets
 * throws the exit code, and RunToHalt catches it and returns it.
 */
#include "tests/support/VirtualPc.h"

#include "door/DoorState.h"
#include "platform/core/Exit.h"
#include "platform/machine/Machine.h"
#include "screen/ScreenState.h"
#include "serial/SerialState.h"

namespace {

struct ProgramEnded {
    int Code;
};

[[noreturn]] void ThrowOnHalt(int code) {
    throw ProgramEnded{code};
}

} // namespace

void ResetEverything() {
    ResetMachine();
    SerialReset();
    ScreenReset();
    DoorReset();
    SetHaltHook(ThrowOnHalt);
}

int RunToHalt(const std::function<void()>& body) {
    try {
        body();
    } catch (const ProgramEnded& ended) {
        return ended.Code;
    }
    return -1;
}
