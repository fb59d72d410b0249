// jumperd against the device host's /dev/danube_port: the relay patterns are
// rebuilt from the logged latch, data and clock pins, with their times.
#include "board_devices.h"
#include "board_kit.h"
#include "named_rows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs jumperd with one set of arguments per test and checks its exit status, its text and, where
// a device host runs, the pin requests it made. run_jumperd collects the status and both output
// streams; pin_log turns the host's log into events, and relay_patterns replays the output events
// as a serial shift register to recover each latched byte. The tables hold the expected results,
// and each parameterized test compares one row with one run. The root has to exist before the host
// and the host must be serving before jumperd starts, since the log is read back from that root
// afterwards.
struct PinEvent {
    long long us = 0;
    std::string request;
    unsigned port = 0;
    unsigned pin = 0;
    unsigned value = 0;
};

struct Pattern {
    unsigned value;
    long long latched_us;
};

std::vector<PinEvent> pin_log(const kit::BoardRoot& root)
{
    std::vector<PinEvent> events;
    // A log line such as "1200 OUT 0.4 1" splits into time, request, port, pin and value. The dot
    // is consumed but not compared, and reading ends at the first line that does not fit, so an
    // empty log gives no events.
    std::istringstream in(kit::read_file(root("/devhost/danube_port.log")));
    PinEvent e;
    char dot;
    while (in >> e.us >> e.request >> e.port >> dot >> e.pin >> e.value)
        events.push_back(e);
    return events;
}

std::vector<PinEvent> outputs(const std::vector<PinEvent>& events)
{
    std::vector<PinEvent> out;
    for (const PinEvent& e : events)
        if (e.request == "OUT")
            out.push_back(e);
    return out;
}

// The shift register's patterns in the order they were latched: the data
// pin is taken at each rising clock edge, least significant bit first.
std::vector<Pattern> relay_patterns(const std::vector<PinEvent>& events)
{
    std::vector<Pattern> patterns;
    // Levels start at 0, so a pin whose first write is 1 counts as a rising edge.
    unsigned level[16] = {};
    unsigned bits = 0, count = 0;
    for (const PinEvent& e : outputs(events)) {
        // Keeps the index inside level and stops port 1 pins with the same numbers from being
        // taken for latch, data or clock.
        if (e.port != 0 || e.pin >= 16)
            continue;
        unsigned old = level[e.pin];
        level[e.pin] = e.value;
        // The data level must already be set when the clock rises. Data levels 0,1,0,1,1,1,1,1
        // over eight edges give 0xFA.
        if (e.pin == 6 && old == 0 && e.value == 1)
            bits |= level[5] << count++;
        if (e.pin == 4 && old == 0 && e.value == 1) {
            // A latch after any number of clocks other than eight sets bit 8, so it can never
            // equal an expected byte: seven ones give 0x17F instead of 0x7F.
            patterns.push_back({count == 8 ? bits : 0x100 | bits, e.us});
            bits = count = 0;
        }
    }
    return patterns;
}

// Empty when the pin was never written, so a missing write does not pass for level 0.
std::optional<unsigned> last_level(const std::vector<PinEvent>& events, unsigned port, unsigned pin)
{
    std::optional<unsigned> level;
    for (const PinEvent& e : outputs(events))
        if (e.port == port && e.pin == pin)
            level = e.value;
    return level;
}

std::vector<unsigned> values(const std::vector<Pattern>& patterns)
{
    std::vector<unsigned> v;
    for (const Pattern& p : patterns)
        v.push_back(p.value);
    return v;
}

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

RunResult run_jumperd(const std::vector<std::string>& args)
{
    kit::Program jumperd(kit::bin_path("jumperd"), args);
    std::optional<int> status = jumperd.wait(10000);
    // -999 stands for a run that yielded no status; no expected status equals it.
    return {status.value_or(-999), jumperd.out(), jumperd.err()};
}

struct LineCase : kit::NamedRow {
    const char* arg;
    const char* out;
    std::vector<unsigned> patterns;
    unsigned annex_select; // P1.4 at the end
};

// Idle, one pulse with bit 7 low, idle again. It must stay above line_cases, whose initializers
// copy it through after_off at start-up.
const std::vector<unsigned> off_sequence = {0xFF, 0x7F, 0xFF};

std::vector<unsigned> after_off(std::vector<unsigned> tail)
{
    std::vector<unsigned> all = off_sequence;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// The annex pulses clear bits 0 and 2 (0xFA) or bits 1 and 3 (0xF5), and both go on with 0x9F. A
// rejected setting still exits with 0, after the off sequence alone.
const LineCase line_cases[] = {
    {"AnnexA", "-a", "Setup ADSL ANNEX A\nswitch DSL Port OFF\nswitch DSL Port to ADSL Annex A\n",
     after_off({0xFA, 0xFF, 0x9F, 0xFF}), 1},
    {"AnnexBCapital", "-B", "Setup ADSL ANNEX B\nswitch DSL Port OFF\nswitch DSL Port to ADSL Annex B\n",
     after_off({0xF5, 0xFF, 0x9F, 0xFF}), 0},
    {"Vdsl", "-1", "Setup VDSL FILTER 1\nswitch DSL Port OFF\nswitch DSL Port to VDSL\n", after_off({0xAF, 0xFF}), 1},
    {"Deactivate", "-d", "Deactivate Interface\nswitch DSL Port OFF\n", off_sequence, 1},
    {"Filter2OnlySwitchesOff", "-2", "Setup VDSL FILTER 2\nswitch DSL Port OFF\nBad Parameter in main_jumperd()\n",
     off_sequence, 1},
    // Only the letter after the dashes counts: a long option is a setting.
    {"DoubleDashWordIsItsLetter", "--bogus",
     "Setup ADSL ANNEX B\nswitch DSL Port OFF\nswitch DSL Port to ADSL Annex B\n", after_off({0xF5, 0xFF, 0x9F, 0xFF}),
     0},
};

class LineSwitch : public testing::TestWithParam<LineCase> {
protected:
    // Members are built in order and destroyed in reverse, so the root outlives the host.
    kit::BoardRoot root;
    kit::DevHost host;
};

} // namespace

TEST_P(LineSwitch, RelayPatternsAfterTheOffSequence)
{
    const LineCase& c = GetParam();
    ASSERT_TRUE(host.serving());
    RunResult r = run_jumperd({c.arg});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");

    std::vector<PinEvent> events = pin_log(root);
    std::vector<Pattern> patterns = relay_patterns(events);
    EXPECT_EQ(values(patterns), c.patterns);
    // Every pattern but the first idle one is a pulse: released 10 ms later.
    for (size_t i = 1; i + 1 < patterns.size(); i += 2) {
        // Pulses sit at odd indexes with their release right after: seven patterns give the pairs
        // 1-2, 3-4 and 5-6.
        EXPECT_NE(patterns[i].value, 0xFFu);
        EXPECT_EQ(patterns[i + 1].value, 0xFFu);
        // Only a lower bound in microseconds, so a slow machine cannot fail it.
        EXPECT_GE(patterns[i + 1].latched_us - patterns[i].latched_us, 10000) << "pattern " << i;
    }
    EXPECT_EQ(last_level(events, 1, 4), c.annex_select);
    EXPECT_EQ(last_level(events, 1, 13), 0u);
    // Every pin of the off sequence is set up as an open-drain output.
    for (unsigned pin : {4u, 5u, 6u}) {
        int od = 0, dir = 0;
        for (const PinEvent& e : events) {
            // Each match adds 1, so both a missing and a repeated setup of the pin fail the checks
            // below.
            od += e.port == 0 && e.pin == pin && e.request == "OD" && e.value == 1;
            dir += e.port == 0 && e.pin == pin && e.request == "DIR" && e.value == 1;
        }
        EXPECT_EQ(od, 1) << "P0." << pin;
        EXPECT_EQ(dir, 1) << "P0." << pin;
    }
}

INSTANTIATE_TEST_SUITE_P(Jumperd, LineSwitch, testing::ValuesIn(line_cases), kit::RowName());

struct PowerCase : kit::NamedRow {
    const char* arg;
    const char* out;
    std::vector<std::pair<unsigned, unsigned>> port0_outputs; // pin, level in order
};

const PowerCase power_cases[] = {
    {"UsbUp", "-s", "Power Up USB\n", {{14, 0}}},
    {"UsbUpCapital", "-S", "Power Up USB\n", {{14, 0}}},
    {"UsbDown", "-t", "Power Down USB\n", {{14, 1}}},
    {"VinaxDown", "-v", "POower Down VINAX\n", {{11, 0}, {7, 1}, {8, 1}, {9, 1}}},
    {"VinaxUp", "-U", "Power Up VINAX\n", {{11, 1}, {9, 0}, {8, 0}, {7, 0}, {11, 0}, {11, 1}}},
};

class Power : public testing::TestWithParam<PowerCase> {
protected:
    kit::BoardRoot root;
    kit::DevHost host;
};

TEST_P(Power, PinsInOrderWithoutTouchingTheRelays)
{
    const PowerCase& c = GetParam();
    ASSERT_TRUE(host.serving());
    RunResult r = run_jumperd({c.arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    std::vector<PinEvent> events = pin_log(root);
    std::vector<std::pair<unsigned, unsigned>> seen;
    for (const PinEvent& e : events) {
        // A direction or open-drain request fails here too, as only output writes are expected.
        EXPECT_EQ(e.request, "OUT");
        EXPECT_EQ(e.port, 0u);
        seen.emplace_back(e.pin, e.value);
    }
    EXPECT_EQ(seen, c.port0_outputs);
    if (std::string(c.name) == "VinaxUp") {
        // Stops the test before the fixed indexes below could run past the end.
        ASSERT_EQ(events.size(), 6u);
        // Events 4 and 5 are pin 11 going low and high again, so the low pulse lasts at least 1500
        // microseconds.
        EXPECT_GE(events[5].us - events[4].us, 1500);
    }
}

INSTANTIATE_TEST_SUITE_P(Jumperd, Power, testing::ValuesIn(power_cases), kit::RowName());

struct ArgCase : kit::NamedRow {
    std::vector<std::string> args;
    int status;
    const char* out_start;
};

// The first character is dropped whatever it is: "a" leaves nothing, while "-x7" is reported as
// "x7".
const ArgCase arg_cases[] = {
    {"NoArgument", {}, 255, "missing mandatory parameter( see \"-?\" )\n"},
    {"UnknownLetter", {"-x7"}, 0, "bad argument x7\n"},
    {"NoLetterAfterTheSkippedCharacter", {"a"}, 0, "bad argument \n"},
    {"Help", {"-?"}, 0, "Utility for switching jumperd of merdal based projects\nBuild: "},
    {"HelpAfterSlashesAndBlanks", {"x/ \\h"}, 0, "Utility for switching jumperd of merdal based projects\nBuild: "},
    {"DoubleDashHelp", {"--help"}, 0, "Utility for switching jumperd of merdal based projects\nBuild: "},
};

class CommandLine : public testing::TestWithParam<ArgCase> {
protected:
    // No device host here: these arguments must give their result without the port driver.
    kit::BoardRoot root;
};

TEST_P(CommandLine, StatusAndText)
{
    const ArgCase& c = GetParam();
    RunResult r = run_jumperd(c.args);
    EXPECT_EQ(r.status, c.status);
    // Searching backwards from position 0 can match only at the start, so the text after the
    // help's "Build: " is left open.
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Jumperd, CommandLine, testing::ValuesIn(arg_cases), kit::RowName());

TEST(Jumperd, HelpListsTheLetters)
{
    kit::BoardRoot root;
    RunResult r = run_jumperd({"-?"});
    EXPECT_NE(r.out.find("\n?\t- help screen\na\t- Setup ADSL Annex A\n"), std::string::npos);
    EXPECT_NE(r.out.find("o %d  - switch routing change(g-generic, b-bridge\n"), std::string::npos);
}

TEST(Jumperd, WithoutThePortDriverTheAnnouncementIsFollowedByTheErrorAndStatus255)
{
    kit::BoardRoot root;
    RunResult r = run_jumperd({"-a"});
    EXPECT_EQ(r.status, 255);
    // The switching-off line is absent, so the run ends between the announcement and the first
    // switching step.
    EXPECT_EQ(r.out, "Setup ADSL ANNEX A\n");
    EXPECT_EQ(r.err, "Can't open DANUBE port driver: No such file or directory\n");
}

TEST(Jumperd, AFailedPinRequestIsReportedAndTheSequenceGoesOn)
{
    kit::BoardRoot root;
    kit::DevHost host;
    ASSERT_TRUE(host.serving());
    // The temporary stream is closed at the end of this statement, so the refusal is on disk
    // before jumperd runs.
    std::ofstream(root("/devhost/danube_port.refuse")) << "1.13\n";
    RunResult r = run_jumperd({"-d"});
    EXPECT_EQ(r.status, 0);
    const std::string config_failed = "DANUBE_PORT1IOCDIR: Input/output error\n";
    const std::string set_failed = "DANUBE_PORT_IOCDIR: Input/output error\n";
    EXPECT_EQ(r.err, config_failed + config_failed + config_failed + config_failed + set_failed);
    // The refused pin is on port 1, so the patterns on port 0 must come out complete.
    EXPECT_EQ(values(relay_patterns(pin_log(root))), off_sequence);
}
