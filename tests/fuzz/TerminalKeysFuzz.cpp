// The sysop terminal's key decoder on any input ncurses may hand it: characters (ASCII, control codes, code points
// beyond ASCII), key codes, and escape sequences cut anywhere or of any length. Each step must use up at least one
// unit and no more than there are, give a key pair the BIOS could hold, and decide a key by the units it uses
// alone: the terminal's input arrives in pieces, and a key read from the first pieces must be the key that the
// whole input gives.
#include "platform/frontends/Terminal.h"
#include "tests/fuzz/FuzzDoor.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

namespace {

bool Same(const MappedKey& a, const MappedKey& b) {
    return a.Action == b.Action && a.Character == b.Character && a.Scan == b.Scan && a.Consumed == b.Consumed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<TerminalInput> input;
    while (in.remaining_bytes() > 0 && input.size() < 256) {
        // Mostly bytes, as a terminal sends them; now and then a key code of ncurses or a wide character.
        switch (in.ConsumeIntegralInRange<uint8_t>(0, 15)) {
        case 0: input.push_back({in.ConsumeIntegralInRange<int>(0, 0777), true}); break;
        case 1: input.push_back({in.ConsumeIntegralInRange<int>(0x80, 0x10FFFF), false}); break;
        default: input.push_back({in.ConsumeIntegral<uint8_t>(), false}); break;
        }
    }
    int count = static_cast<int>(input.size());
    for (int at = 0; at < count;) {
        MappedKey key = MapTerminalInput(input.data() + at, count - at);
        fuzz::Check(key.Consumed >= 1 && key.Consumed <= count - at, "a step used up no unit, or more than there were");
        fuzz::Check(key.Action <= KeyAction::Resize, "an action outside the decoder's set");
        if (key.Action == KeyAction::Key)
            fuzz::Check(key.Character != 0 || key.Scan != 0, "a key pair of two zeros, which no PC key gives");
        else
            fuzz::Check(key.Character == 0 && key.Scan == 0, "a key pair on something that is not a key");
        // Input that is dropped (a cut or unknown sequence) may be read otherwise when it is all there is; a key
        // that is given is not.
        if (key.Action != KeyAction::None) {
            MappedKey alone = MapTerminalInput(input.data() + at, key.Consumed);
            fuzz::Check(Same(key, alone), "a key that depends on input after the units it used");
        }
        at += key.Consumed;
    }
    return 0;
}
