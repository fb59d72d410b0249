// The controller simulator against the device host, with the test as the
// Linux side on /dev/spi0: the decoded log, expectations, the stall, and its
// exit statuses.
#include "board_devices.h"
#include "board_kit.h"

#include "board_build.h"
#include "named_rows.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

using kit::Bytes;

// Frames the device takes while the controller does not: its transmit FIFO,
// the frame on the wire and, once the controller has connected, the frame
// with it.
constexpr size_t TX_FIFO_FRAMES = 32;

class CtrlsimRun : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.serving());
        spi0 = open(root("/dev/spi0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(spi0, 0);
    }
    void TearDown() override { close(spi0); }

    // The next frame the controller sent, within the time.
    Bytes next_frame(int timeout_ms = 5000)
    {
        pollfd p{spi0, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return {};
        Bytes frame(1024);
        ssize_t n = read(spi0, frame.data(), frame.size());
        frame.resize(n < 0 ? 0 : size_t(n));
        return frame;
    }

    kit::BoardRoot root;
    kit::DevHost host;
    int spi0 = -1;
};

TEST_F(CtrlsimRun, ExchangeIsLoggedBothWaysDecoded)
{
    kit::Ctrlsim sim("# DPRAM switch, answered by a display confirmation\n"
                     "send 221 0 1 2 00\n"
                     "expect 209 5\n");
    EXPECT_EQ(next_frame(), (Bytes{221, 0, 4, 0, 0, 1, 2, 0x00}));
    Bytes reply{209, 0, 5, 0, 0, 1, 2, 0x34, 0x12};
    ASSERT_EQ(write(spi0, reply.data(), reply.size()), ssize_t(reply.size()));
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "ctrl -> linux  221 MSG_DPRAM_CTRL  tCtrl 0 1 2  command 0  (1 byte)\n"
                          "linux -> ctrl  209 MSG_DISPLAY_BITMAP_DONE  tCtrl 0 1 2  transfer 52  (2 bytes)\n");
}

TEST_F(CtrlsimRun, ExpectationThatTimesOutEndsWithStatus1)
{
    kit::CtrlsimResult result = kit::run_ctrlsim("expect 16 0.3\n"
                                                 "send 14 0 0 0 01 02 03 04\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("line 1: no message 16"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(next_frame(0).empty());
}

// Two display confirmations for two expectations: the second one meets the
// second expectation only when it came after the first was met (the
// controller's echo request shows that it was); one that came before is
// stale and dropped.
struct SecondMessageCase : kit::NamedRow {
    bool before_the_first_was_met;
    int status;
};

class CtrlsimSecondMessage : public CtrlsimRun, public testing::WithParamInterface<SecondMessageCase> {};

TEST_P(CtrlsimSecondMessage, MeetsTheSecondExpectOnlyWhenItCameAfterTheFirstWasMet)
{
    const SecondMessageCase& c = GetParam();
    // Both confirmations reach the controller during its sleep.
    kit::Ctrlsim sim("sleep 2000\n"
                     "expect 209 5\n"
                     "send 14 0 0 0 any-length 01\n"
                     "expect 209 1\n");
    Bytes confirmation{209, 0, 5, 0, 0, 0, 0, 0x34, 0x12};
    ASSERT_EQ(write(spi0, confirmation.data(), confirmation.size()), ssize_t(confirmation.size()));
    if (c.before_the_first_was_met) {
        ASSERT_EQ(write(spi0, confirmation.data(), confirmation.size()), ssize_t(confirmation.size()));
    }
    EXPECT_EQ(next_frame(), (Bytes{14, 0, 4, 0, 0, 0, 0, 1}));
    if (!c.before_the_first_was_met) {
        ASSERT_EQ(write(spi0, confirmation.data(), confirmation.size()), ssize_t(confirmation.size()));
    }
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status != 0) {
        EXPECT_NE(result.err.find("line 4: no message 209"), std::string::npos) << result.err;
        // The failure names the message that it dropped, and why.
        EXPECT_NE(result.err.find("line 4: one came, but was dropped as stale when the expect of line 2 was met"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("209 MSG_DISPLAY_BITMAP_DONE  tCtrl 0 0 0  transfer 52"), std::string::npos)
            << result.err;
    } else {
        EXPECT_EQ(result.err.find("stale"), std::string::npos) << result.err;
    }
}

const SecondMessageCase second_message_cases[] = {
    {"CameAfter", false, 0},
    {"CameBeforeAndIsStale", true, 1},
};

INSTANTIATE_TEST_SUITE_P(Expect, CtrlsimSecondMessage, testing::ValuesIn(second_message_cases), kit::RowName());

// A stand-in setting of the scenario is a file below the board root while
// the scenario runs, and is gone after it.
TEST_F(CtrlsimRun, StandinSettingHoldsWhileTheScenarioRuns)
{
    kit::Ctrlsim sim("standin traceroute HOPS=10.0.0.1,*\nexpect 209 5\n");
    std::string setting = root("/standins/STANDIN_TRACEROUTE_HOPS");
    EXPECT_TRUE(kit::eventually([&] { return kit::read_file(setting) == "10.0.0.1,*\n"; }, 5000));
    Bytes confirmation{209, 0, 5, 0, 0, 0, 0, 0x34, 0x12};
    ASSERT_EQ(write(spi0, confirmation.data(), confirmation.size()), ssize_t(confirmation.size()));
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, 47), "ctrl sets STANDIN_TRACEROUTE_HOPS=10.0.0.1,*\nli");
    EXPECT_NE(access(setting.c_str(), F_OK), 0);
}

// Types outside the catalogue, so that the log shows them without names.
constexpr uint16_t UNNAMED_TYPE = 0xF000;

// While the controller stalls, the device takes frames until its transmit
// FIFO is full and refuses the next; afterwards all reach the controller in
// order and the device has room again.
TEST_F(CtrlsimRun, StallFillsTheDeviceAndTheFramesFlowAfterwards)
{
    constexpr uint16_t LAST_TYPE = UNNAMED_TYPE + 0xFF;
    kit::Ctrlsim sim("stall 700\nexpect " + std::to_string(LAST_TYPE) + " 5\n");
    uint8_t taken = 0;
    for (;;) {
        Bytes frame{taken, 0xF0, 4, 0, 0, 0, 0, taken};
        if (write(spi0, frame.data(), frame.size()) != ssize_t(frame.size()))
            break;
        ++taken;
    }
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GE(taken, TX_FIFO_FRAMES + 1);
    EXPECT_LE(taken, TX_FIFO_FRAMES + 2);
    pollfd p{spi0, POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    Bytes last{0xFF, 0xF0, 3, 0, 0, 0, 0};
    EXPECT_EQ(write(spi0, last.data(), last.size()), ssize_t(last.size()));

    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected = "ctrl stalls 700 ms\n";
    for (int n = 0; n < int(taken); ++n) {
        char body[8];
        snprintf(body, sizeof body, "%.2x", n);
        expected += "linux -> ctrl  " + std::to_string(UNNAMED_TYPE + n) + " ?  tCtrl 0 0 0  body " + body + "\n";
    }
    expected += "linux -> ctrl  " + std::to_string(LAST_TYPE) + " ?  tCtrl 0 0 0  body -\n";
    EXPECT_EQ(result.out, expected);
}

TEST(CtrlsimProgram, ExitStatusTellsAScenarioFaultFromAMissingLink)
{
    kit::BoardRoot root;
    kit::CtrlsimResult bad = kit::run_ctrlsim("send 14 0 0 0 01 02 03 04\nsend 14 0 0\n");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("line 2: send needs TYPE T0 T1 T2"), std::string::npos) << bad.err;

    kit::Program startup(kit::bin_path("ctrlsim"), {std::string(KORVA_SOURCE_DIR) + "/board/scenarios/startup.txt"});
    EXPECT_EQ(startup.wait(5000), 3); // parsed, but no device host to talk to
    EXPECT_NE(startup.err().find("cannot reach the device host"), std::string::npos) << startup.err();
}

// --help and --list answer at once, without a board root or a device host;
// --list takes a type by number or name and refuses one it does not know.
TEST(CtrlsimProgram, HelpAndListAnswerWithoutALink)
{
    kit::Program help(kit::bin_path("ctrlsim"), {"--help"}, {"BOARD_ROOT="});
    EXPECT_EQ(help.wait(5000), 0);
    EXPECT_NE(help.out().find("usage: ctrlsim [--full] [--wire DEVICE] [SCENARIO]"), std::string::npos) << help.out();
    kit::Program by_name(kit::bin_path("ctrlsim"), {"--list", "MSG_ECHO_REQ"}, {"BOARD_ROOT="});
    EXPECT_EQ(by_name.wait(5000), 0);
    EXPECT_EQ(by_name.out().find("14 MSG_ECHO_REQ\n  body of 4 bytes"), 0u) << by_name.out();
    kit::Program unknown(kit::bin_path("ctrlsim"), {"--list", "TEST_PINGG"}, {"BOARD_ROOT="});
    EXPECT_EQ(unknown.wait(5000), 2);
    EXPECT_NE(unknown.err().find("TEST_PINGG is no message type"), std::string::npos) << unknown.err();
    kit::CtrlsimResult check = kit::run_ctrlsim("send 9 2 0 1 test-type=TEST_PINGG\n");
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.err.find("line 1: test-type: unknown test type TEST_PINGG"), std::string::npos) << check.err;
}

// scripts/run-scenario, as a user runs it: a scenario that passes leaves
// nothing behind; one that fails keeps its board root with the logs and
// says where they are; one that leaves the system running is stopped and
// kept the same way.
struct RunScenarioCase : kit::NamedRow {
    const char* scenario;
    int status;
    bool kept;
    bool started = true;
    const char* logged = "line 2: no message 999"; // in a kept root's ctrlsim.log
    const char* said = "";                         // on the run's standard error
};

class RunScenario : public testing::TestWithParam<RunScenarioCase> {};

TEST_P(RunScenario, KeepsTheLogsOfAFailureOnly)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "run-scenario runs the PC build";
    const RunScenarioCase& c = GetParam();
    kit::BoardRoot folder; // for the scenario file and run-scenario's root
    std::string file = folder("/scenario.txt");
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(c.scenario, f);
    fclose(f);
    std::string tmp = folder("/tmp");
    std::string build = std::filesystem::path(kit::bin_path("ctrlsim")).parent_path().parent_path().string();
    kit::Program run(std::string(KORVA_SOURCE_DIR) + "/scripts/run-scenario", {file},
                     {"TMPDIR=" + tmp, "KORVA_BUILD=" + build});
    EXPECT_EQ(run.wait(60000), c.status) << run.err();
    // The root is named before anything runs in it; a file that does not
    // read starts nothing.
    EXPECT_EQ(run.out().find("run-scenario: board root " + tmp + "/korva-board."), c.started ? 0 : std::string::npos)
        << run.out();
    std::smatch kept;
    std::string err = run.err();
    bool said = std::regex_search(err, kept, std::regex("the board root (\\S+) is kept with its logs"));
    EXPECT_EQ(said, c.kept) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    if (said) {
        std::string logs = kept[1].str() + "/logs/";
        EXPECT_NE(err.find(logs + "ctrlhost.err"), std::string::npos) << err;
        EXPECT_NE(kit::read_file(logs + "ctrlsim.log").find(c.logged), std::string::npos);
        EXPECT_NE(kit::read_file(logs + "devhost.err"), "");
        std::filesystem::remove_all(kept[1].str());
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

const RunScenarioCase run_scenario_cases[] = {
    {"PassedLeavesNothing", "expect 15 10\nsend 104 0 0 0\nexpect 105\n", 0, false},
    {"FailedKeepsItsLogs", "expect 15 10\nexpect 999 0.3\n", 1, true},
    {"SyntaxErrorStartsNothing", "expect 15 10\nsend 14 0 0\n", 2, false, false},
    {"ShortEchoIsRefusedBeforeTheStart", "expect 15 10\nsend 14 0 0 0 01 02\n", 2, false, false},
    // No shutdown at the end: the system is stopped some seconds after the
    // last step, and its logs are kept.
    {"LeftRunningIsStoppedAndKept", "expect 15 10\n", 4, true, true, "15 MSG_APPL_STARTED",
     "left the system running"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, RunScenario, testing::ValuesIn(run_scenario_cases), kit::RowName());

// --keep keeps a passing run's root; --clean removes the roots that this
// tree's run-scenario kept and nothing else of TMPDIR: neither another
// folder nor a root that a clone elsewhere kept there.
TEST(RunScenarioRoots, KeepKeepsAPassingRunAndCleanRemovesOnlyKeptRoots)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "run-scenario runs the PC build";
    kit::BoardRoot folder;
    std::string file = folder("/scenario.txt");
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("expect 15 10\nsend 104 0 0 0\nexpect 105\n", f);
    fclose(f);
    std::string tmp = folder("/tmp");
    std::string build = std::filesystem::path(kit::bin_path("ctrlsim")).parent_path().parent_path().string();
    std::vector<std::string> env = {"TMPDIR=" + tmp, "KORVA_BUILD=" + build};
    std::string script = std::string(KORVA_SOURCE_DIR) + "/scripts/run-scenario";
    std::filesystem::create_directories(tmp + "/korva-board.other"); // not one that run-scenario kept
    std::filesystem::create_directories(tmp + "/korva-board.clone");
    std::ofstream(tmp + "/korva-board.clone/.kept-by-run-scenario") << "/elsewhere/korva\nscenario.txt\n";

    kit::Program run(script, {"--keep", file}, env);
    EXPECT_EQ(run.wait(60000), 0) << run.err();
    std::smatch kept;
    std::string out = run.out();
    ASSERT_TRUE(std::regex_search(out, kept, std::regex("the board root (\\S+) is kept with its logs"))) << out;
    EXPECT_NE(kit::read_file(kept[1].str() + "/logs/ctrlsim.log").find("105 MSG_SHUTDOWN_ACK"), std::string::npos);
    // The DHCP client script is laid out for udhcpc.
    EXPECT_EQ(kit::read_file(kept[1].str() + "/etc/udhcpc.script"),
              kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/rootfs/etc/udhcpc.script"));

    kit::Program clean(script, {"--clean"}, env);
    EXPECT_EQ(clean.wait(10000), 0) << clean.err();
    EXPECT_NE(clean.out().find("removed " + kept[1].str()), std::string::npos) << clean.out();
    EXPECT_FALSE(std::filesystem::exists(kept[1].str()));
    EXPECT_TRUE(std::filesystem::exists(tmp + "/korva-board.other"));
    EXPECT_TRUE(std::filesystem::exists(tmp + "/korva-board.clone/.kept-by-run-scenario"));
    EXPECT_NE(clean.out().find("1 kept by other trees left as they are"), std::string::npos) << clean.out();
}

} // namespace
