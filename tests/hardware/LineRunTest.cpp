// A run of the UART's bytes handed to a line at once must leave the line as the same bytes sent one by one, for
// as long as the line takes each without asking the host: the same output, the same count taken, the same call to
// flush an answer soon.
#include "platform/core/Idle.h"
#include "platform/lines/Line.h"
#include "tests/support/VirtualPc.h"

#include <cstdint>
#include <string>

namespace {

// A stream line whose host takes nothing: what the line holds stays in its output for the test to read.
class HeldLine : public StreamLine {
  public:
    std::string& Output() { return Out; }
    void Connect(bool heard) {
        SetCarrier(true);
        HeardSinceWrite = heard;
    }

  protected:
    size_t HostWrite(const char*, size_t) override { return 0; }
    void HangUp() override {}
};

struct RunCase {
    const char* Name;
    size_t Held;             // bytes already in the line's output
    size_t Count;            // bytes in the run
    bool Carrier;            // a caller is on the line
    bool Heard;              // the caller sent bytes since the host last took output
    bool Telnet;             // through the telnet filter
    const char* Before = ""; // bytes sent one by one before the run
};

const RunCase RunCases[] = {
    {"EmptyOutputAfterTheCallerSpoke", 0, 100, true, true, false},
    {"EmptyOutputNothingHeard", 0, 100, true, false, false},
    {"RunCutAtTheOutputsLimit", StreamLine::OutLimit - 10, 100, true, false, false},
    {"OutputAlreadyFull", StreamLine::OutLimit, 5, true, false, false},
    {"NoCallerTakesEverything", 0, 100, false, false, false},
    {"TelnetIacAndCrAmongPlainBytes", 0, 300, true, true, true},
    {"TelnetAfterABareCr", 0, 300, true, false, true, "ab\r"},
    {"TelnetRunCutAtTheOutputsLimit", StreamLine::OutLimit - 40, 300, true, false, true},
};

class LineRun : public VirtualPcTest, public ::testing::WithParamInterface<RunCase> {
  protected:
    void Prepare(HeldLine& line) {
        const RunCase& c = GetParam();
        if (c.Telnet) line.EnableTelnet();
        if (c.Carrier) line.Connect(c.Heard);
        line.Output().assign(c.Held, 'h');
        for (const char* b = c.Before; *b; ++b)
            line.Send(static_cast<uint8_t>(*b));
    }
};

TEST_P(LineRun, LeavesTheLineAsTheSameBytesSentOneByOne) {
    const RunCase& c = GetParam();
    std::string bytes(c.Count, '\0');
    for (size_t i = 0; i < c.Count; ++i)
        bytes[i] = static_cast<char>(i * 37 + 1); // IAC and CR among them
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());

    HeldLine single;
    Prepare(single);
    Idle.FlushSoon = false;
    size_t sent = 0;
    while (sent < c.Count && single.TakesByte())
        single.Send(data[sent++]);
    bool singleSoon = Idle.FlushSoon;

    HeldLine run;
    Prepare(run);
    Idle.FlushSoon = false;
    size_t taken = run.SendRun(data, c.Count);

    EXPECT_EQ(taken, sent);
    EXPECT_TRUE(run.Output() == single.Output()) << "the line holds other bytes";
    EXPECT_EQ(Idle.FlushSoon, singleSoon) << "the answer's first bytes were flushed differently";
}

INSTANTIATE_TEST_SUITE_P(Cases, LineRun, ::testing::ValuesIn(RunCases),
                         [](const auto& test) { return std::string(test.param.Name); });

} // namespace
