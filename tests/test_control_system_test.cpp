// Tests end to end: the controller simulator starts a test over the link,
// ctrlhost's test_ctrl runs the program (a stand-in that reports as the
// board's builds do: ping, traceroute, axel, betaftpd), and the progress and
// the result come back to the controller; common_ctrl counts the test, so a
// shutdown is acknowledged only after its result.
#include "board_build.h"
#include "board_devices.h"
#include "board_kit.h"
#include "byte_order.h"
#include "controller_frames.h"
#include "ctrlsim_log.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"
#include "standin_kit.h"
#include "system_run.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

using kit::Bytes;

const Bytes TEST_CTRL_0_1{MSG_TYPE_ID_TEST, 0, 1};

Bytes ping_reply(uint32_t sequence)
{
    Bytes body(11, 0);
    body[1] = 1;
    put_le32(body.data() + 2, sequence);
    body[6] = 64;
    put_le32(body.data() + 7, 1500);
    return body;
}

const std::string shutdown_steps = "send 104 0 0 0\nexpect 105\n";

class TestControlSystem : public testing::Test {
protected:
    void TearDown() override
    {
        if (ctrlhost && ctrlhost->running()) {
            ctrlhost->signal(SIGTERM);
            EXPECT_EQ(ctrlhost->wait(5000), 0);
        }
    }

    // After the stand-ins' settings, which ctrlhost's programs inherit.
    void start_ctrlhost()
    {
        ASSERT_TRUE(host.serving());
        ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"), std::vector<std::string>{"12345678901234567890"});
    }

    // How far the system got: ctrlhost's reports and the outside programs
    // it started, for a failure where an expected message did not come.
    std::string progress() const
    {
        std::string text = "ctrlhost's standard error:\n" + ctrlhost->err() + "outside programs started:\n";
        for (const kit::StandinRun& run : standins.runs())
            text += kit::joined(run.argv) + " (pid " + std::to_string(run.pid) + ")\n";
        return text;
    }

    // The exchange ends with the acknowledged shutdown, after which the
    // whole program stops.
    void expect_shut_down(const kit::CtrlsimResult& sim)
    {
        EXPECT_EQ(sim.status, 0) << sim.err << sim.out;
        std::string ack = kit::from_linux(MSG_SHUTDOWN_ACK, {0, 0, 0}, {0, 0, 0, 0});
        ASSERT_GE(sim.out.size(), ack.size());
        EXPECT_EQ(sim.out.substr(sim.out.size() - ack.size()), ack) << sim.out;
        EXPECT_EQ(ctrlhost->wait(8000), 0) << ctrlhost->err() << ctrlhost->out();
    }

    kit::BoardRoot root;
    kit::DevHost host;
    kit::Standins standins{root("/var/standins.log")};
    std::unique_ptr<kit::Program> ctrlhost;
};

} // namespace

TEST_F(TestControlSystem, PingScenarioReportsProgressAndResult)
{
    start_ctrlhost();
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/ping.txt"));
    std::string replies;
    for (uint32_t sequence = 1; sequence <= 4; ++sequence)
        replies += kit::from_linux(MSG_PING_REPLY, TEST_CTRL_0_1, ping_reply(sequence));
    EXPECT_NE(sim.out.find(replies), std::string::npos) << sim.out;
    size_t result = sim.out.find(kit::from_linux(MSG_TEST_RESULT, TEST_CTRL_0_1, {1, 7, 1, 1, 0, 0, 0, 0}));
    EXPECT_NE(result, std::string::npos) << sim.out;
    EXPECT_LT(sim.out.find("21 MSG_PING_END  tCtrl 2 0 1"), result);
    expect_shut_down(sim);

    auto run = standins.wait_for_run("ping");
    ASSERT_TRUE(run);
    EXPECT_EQ(kit::joined(run->argv), "ping 192.0.2.1 -n -i 1.000 -M do -x 0 -y 1 -s 36 -c 4");
}

// The scenario is written by field name and sets the stand-in's hops
// itself, as a user writes one from the README.
TEST_F(TestControlSystem, TracerouteScenarioReportsHopsAndResult)
{
    start_ctrlhost();
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/traceroute.txt"));
    for (uint16_t hop = 1; hop <= 3; ++hop) {
        std::string line = "linux -> ctrl  22 MSG_TRACEROUTE_HOP  tCtrl 2 0 1  line-mode id 0, test id 1, hop " +
                           std::to_string(hop) + ", probes answered " + (hop == 2 ? "0" : "3") + ", ";
        EXPECT_NE(sim.out.find(line), std::string::npos) << line << "\n" << sim.out;
    }
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_TEST_RESULT, TEST_CTRL_0_1, {1, 11, 1, 1, 0, 0, 0, 0})),
              std::string::npos)
        << sim.out;
    expect_shut_down(sim);

    auto run = standins.wait_for_run("traceroute");
    ASSERT_TRUE(run);
    EXPECT_EQ(kit::joined(run->argv), "traceroute -m 30 -q 3 -w 5.000 -I 192.0.2.1 -a 0 -b 1");
}

TEST_F(TestControlSystem, StopInTheMiddleEndsTheTestWithItsResult)
{
    standins.set("ping", "PACE_MS", "60000");
    start_ctrlhost();
    kit::CtrlsimResult sim = kit::run_ctrlsim(kit::send_step(MSG_TEST_START, TEST_CTRL_0_1, kit::ping_start_body(0)) +
                                              "expect 20 10\n" + kit::send_step(MSG_TEST_STOP, TEST_CTRL_0_1, {}) +
                                              "expect 11 10\n" + shutdown_steps);
    size_t result =
        sim.out.find("linux -> ctrl  11 MSG_TEST_RESULT  tCtrl 2 0 1  ok 0, result 6 \"KORVA_STOP\", program ended 1, ");
    EXPECT_NE(result, std::string::npos) << sim.out;
    EXPECT_GT(result, sim.out.find("ctrl -> linux  10 MSG_TEST_STOP  tCtrl 2 0 1"));
    expect_shut_down(sim);
}

namespace {

struct BalanceCase : kit::NamedRow {
    std::string steps; // before the shutdown request
};

std::string starts_of_no_test()
{
    std::string steps;
    uint8_t test_id = 1;
    for (uint8_t type : {0, 1, 20, 21})
        steps += kit::send_step(MSG_TEST_START, {MSG_TYPE_ID_TEST, 0, test_id++}, kit::test_start_body(type));
    return steps;
}

const BalanceCase balance_cases[] = {
    {"StartsOfNoTest", starts_of_no_test()},
    {"LineConfigOfCommonRoutingClasses", kit::send_step(MSG_LINE_CONFIG, {MSG_TYPE_ID_COMMON, 0, 8}, Bytes(206, 0)) +
                                             kit::send_step(MSG_LINE_CONFIG, {9, 1, 8}, Bytes(206, 0))},
    {"PingStartOfTheTypeByteOnly", kit::send_step(MSG_TEST_START, TEST_CTRL_0_1, {2}) + "expect 11 10\n"},
    {"VoipWaitStoppedWithoutVoiceProgram",
     kit::send_step(MSG_TEST_START, TEST_CTRL_0_1, kit::test_start_body(12)) +
         kit::send_step(MSG_TEST_STOP, TEST_CTRL_0_1, {}) + "expect 11 10\n"},
};

class BalancedShutdown : public TestControlSystem, public testing::WithParamInterface<BalanceCase> {};

} // namespace

// Whatever the controller started, stopped or misrouted, common_ctrl's
// counts come back to zero: the shutdown request is acknowledged.
TEST_P(BalancedShutdown, Acknowledged)
{
    start_ctrlhost();
    kit::CtrlsimResult sim = kit::run_ctrlsim(GetParam().steps + shutdown_steps);
    expect_shut_down(sim);
}

INSTANTIATE_TEST_SUITE_P(TestControlSystem, BalancedShutdown, testing::ValuesIn(balance_cases), kit::RowName());

namespace {

// A start, a result or a line's end that the controller sent with a routing
// class of common_ctrl's (0, or one above the table) reached neither
// test_ctrl nor line_mode_ctrl: it neither holds up nor helps a shutdown.
struct StrayCase {
    uint16_t type;
    uint8_t routing_class;
};

void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.type << "OfClass" << int(c.routing_class); }

std::vector<StrayCase> stray_cases()
{
    std::vector<StrayCase> rows;
    for (uint16_t type : {MSG_TEST_START, MSG_TEST_START_EXT, MSG_LINE_STATUS, MSG_TEST_RESULT})
        for (uint8_t routing_class : {0, 9, 200})
            rows.push_back({type, routing_class});
    return rows;
}

Bytes stray_body(uint16_t type)
{
    if (type == MSG_LINE_STATUS)
        return Bytes(11, 0);
    if (type == MSG_TEST_RESULT)
        return Bytes(8, 0);
    return kit::ping_start_body(1);
}

class StrayCount : public TestControlSystem, public testing::WithParamInterface<StrayCase> {};

} // namespace

// The stray message, then a real ping test and its result: the shutdown
// request after them is acknowledged.
TEST_P(StrayCount, LeavesTheShutdownToTheRealTest)
{
    const StrayCase& c = GetParam();
    start_ctrlhost();
    kit::CtrlsimResult sim = kit::run_ctrlsim(
        kit::send_step(c.type, {c.routing_class, 0, 9}, stray_body(c.type)) +
        kit::send_step(MSG_TEST_START, TEST_CTRL_0_1, kit::ping_start_body(1)) +
        "expect 11 10 ok=1 result=7 program-ended=1\n" + shutdown_steps);
    expect_shut_down(sim);
    EXPECT_NE(ctrlhost->err().find("routing class " + std::to_string(c.routing_class) + " not counted"),
              std::string::npos)
        << ctrlhost->err();
}

INSTANTIATE_TEST_SUITE_P(TestControlSystem, StrayCount, testing::ValuesIn(stray_cases()),
                         [](const testing::TestParamInfo<StrayCase>& item) {
                             return "Type" + std::to_string(item.param.type) + "Class" +
                                    std::to_string(item.param.routing_class);
                         });

namespace {

enum class StopTarget { Ctrlhost, TestCtrl };

struct StopCase : kit::NamedRow {
    StopTarget target;
    int sig;
    const char* ping_ignores;
    int ctrlhost_status;
};

const StopCase stop_cases[] = {
    {"SigtermToCtrlhost", StopTarget::Ctrlhost, SIGTERM, "", 0},
    {"SigtermToCtrlhostWhilePingIgnoresIt", StopTarget::Ctrlhost, SIGTERM, "TERM", 0},
    {"KilledTestCtrl", StopTarget::TestCtrl, SIGKILL, "", 0},
    {"KilledSlot0", StopTarget::Ctrlhost, SIGKILL, "", -SIGKILL},
};

class SystemStop : public TestControlSystem, public testing::WithParamInterface<StopCase> {};

} // namespace

// However the system ends, no test program it started runs on: a ping
// without a count would otherwise run for ever, with its supervisor.
TEST_P(SystemStop, EndsTheRunningTestProgram)
{
    const StopCase& c = GetParam();
    standins.set("ping", "PACE_MS", "60000");
    standins.set("ping", "IGNORE", c.ping_ignores);
    start_ctrlhost();
    ASSERT_TRUE(kit::eventually([] { return kit::queue_ready(TEST_CTRL) && kit::queue_ready(TIMER_TASK); }, 10000));
    kit::send_to_slot(TEST_CTRL, MSG_TEST_START, kit::ping_start_body(0), MSG_TYPE_ID_TEST, 0, 1);
    auto run = standins.wait_for_run("ping");
    ASSERT_TRUE(run);
    pid_t supervisor = kit::parent_of(run->pid);
    pid_t test_ctrl = kit::parent_of(supervisor);
    ASSERT_GT(test_ctrl, 1);
    ASSERT_EQ(kill_process(c.target == StopTarget::Ctrlhost ? ctrlhost->pid() : test_ctrl, c.sig), 0);

    EXPECT_EQ(ctrlhost->wait(10000), c.ctrlhost_status) << ctrlhost->err();
    EXPECT_TRUE(kit::eventually([&] { return kit::process_ended(run->pid) && kit::process_ended(supervisor); }, 10000))
        << "ping or its supervisor outlived the system";
    std::vector<std::string> left;
    EXPECT_TRUE(kit::eventually([&] { return (left = kit::board_processes({host.pid()})).empty(); }, 5000))
        << testing::PrintToString(left);
}

INSTANTIATE_TEST_SUITE_P(TestControlSystem, SystemStop, testing::ValuesIn(stop_cases), kit::RowName());

// The download scenario: two runs of axel, whose progress carries the run's
// number, and one result. The password goes to axel's command line and
// nowhere else: not into the log, nor into ctrlhost's output.
TEST_F(TestControlSystem, DownloadScenarioNumbersTheRunsAndHidesThePassword)
{
    start_ctrlhost();
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/download.txt"));
    size_t at = 0;
    for (int run = 1; run <= 2; ++run) {
        for (int percent : {50, 100}) {
            std::string line = "linux -> ctrl  29 MSG_TRANSFER_PROGRESS  tCtrl 2 0 1  line-mode id 0, test id 1, "
                               "repetition " +
                               std::to_string(run) + ", bytes done " + std::to_string(1048576 * percent / 100) +
                               ", bytes in all 1048576, percent " + std::to_string(percent) + ", ";
            at = sim.out.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << sim.out;
        }
    }
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_TEST_RESULT, TEST_CTRL_0_1, {1, 16, 1, 1, 1, 0, 0, 100}), at),
              std::string::npos)
        << sim.out;
    EXPECT_NE(sim.out.find("user \"anna\", password (not shown)"), std::string::npos) << sim.out;
    expect_shut_down(sim);
    for (const std::string& output : {sim.out, sim.err, ctrlhost->out(), ctrlhost->err()})
        EXPECT_EQ(output.find("sesam"), std::string::npos) << output;

    std::vector<kit::StandinRun> runs = standins.runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const kit::StandinRun& run : runs)
        EXPECT_EQ(kit::joined(run.argv), "axel http://anna:sesam@192.0.2.7/pub/file.bin -x 0 -y 1 -n2 -b32768");
}

namespace {

struct HoldingCase : kit::NamedRow {
    uint8_t test_type;
    uint16_t announcement;
    const char* result;
};

const HoldingCase holding_cases[] = {
    {"FtpServer", 9, MSG_FTP_SERVER_RUNNING,
     "ok 0, result 6 \"KORVA_STOP\", program ended 1, exit info valid 1, exit code reported 0, "},
    {"HoldTest", 7, MSG_HOLD_TEST_STARTED, "ok 1, result 6 \"KORVA_STOP\", program ended 1, exit info valid 0, "},
};

class HoldingTest : public TestControlSystem, public testing::WithParamInterface<HoldingCase> {};

} // namespace

// The FTP server and the hold test run until the controller stops them.
// The start goes out once the system has announced itself, as the
// controller's does: the wait for the test's announcement is then the
// test's own (the FTP server's two forks under a loaded machine), not
// ctrlhost's start-up of all its tasks as well.
TEST_P(HoldingTest, AnnouncedAndStopped)
{
    const HoldingCase& c = GetParam();
    start_ctrlhost();
    kit::CtrlsimResult sim = kit::run_ctrlsim(
        "expect 15 10\n" + kit::send_step(MSG_TEST_START, TEST_CTRL_0_1, kit::test_start_body(c.test_type)) +
        "expect " + std::to_string(c.announcement) + " 10\n" + kit::send_step(MSG_TEST_STOP, TEST_CTRL_0_1, {}) +
        "expect 11 10\n" + shutdown_steps,
        40000);
    size_t announced = sim.out.find(kit::from_linux(c.announcement, TEST_CTRL_0_1, {0, 0, 0, 0}));
    EXPECT_NE(announced, std::string::npos) << sim.err << sim.out << progress();
    size_t result = sim.out.find(std::string("linux -> ctrl  11 MSG_TEST_RESULT  tCtrl 2 0 1  ") + c.result);
    EXPECT_NE(result, std::string::npos) << sim.out;
    EXPECT_LT(announced, result);
    expect_shut_down(sim);
}

INSTANTIATE_TEST_SUITE_P(TestControlSystem, HoldingTest, testing::ValuesIn(holding_cases), kit::RowName());

// The ATM ping scenario: oam_task loops three cells on /dev/oam_atm0, whose
// simulated far end answers each.
TEST_F(TestControlSystem, AtmPingScenarioLoopsCellsThroughOamTask)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "qemu-user does not translate the ATM OAM device's ioctls";
    start_ctrlhost();
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/atm_ping.txt"));
    for (int tag = 0; tag < 3; ++tag) {
        std::string sent = "30 MSG_ATM_PING_SENT  tCtrl 2 0 1  tag " + std::to_string(tag) + ", VPI 8, VCI 35";
        EXPECT_NE(sim.out.find(sent), std::string::npos) << sim.out;
    }
    EXPECT_NE(sim.out.find("32 MSG_ATM_PING_END  tCtrl 2 0 1  sent 3, replies 3, lost 0,"), std::string::npos)
        << sim.out;
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_TEST_RESULT, TEST_CTRL_0_1, {1, 0, 1, 0, 0, 0, 0, 0})),
              std::string::npos)
        << sim.out;
    expect_shut_down(sim);
}

// The MDI scenario: without a line that is up no result comes, and the stop
// ends the test without a summary; an automatic search of 0 seconds is
// refused at its start. The log shows the start's fields by name.
TEST_F(TestControlSystem, MdiScenarioStopsAndRefusesAZeroSearchTime)
{
    start_ctrlhost();
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/mdi.txt"));
    EXPECT_NE(sim.out.find("MDI mode 1, search time 0, group 239.1.2.3, port 5500"), std::string::npos) << sim.out;
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_TEST_RESULT, TEST_CTRL_0_1, {0, 6, 1, 0, 0, 0, 0, 0})),
              std::string::npos)
        << sim.out;
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_TEST_RESULT, {MSG_TYPE_ID_TEST, 0, 2}, {0, 81, 1, 0, 0, 0, 0, 0})),
              std::string::npos)
        << sim.out;
    EXPECT_EQ(sim.out.find("MSG_MDI_SUMMARY"), std::string::npos) << sim.out;
}

TEST_F(TestControlSystem, IpTvScanScenarioReportsEveryChannelAndTheZapTimes)
{
    standins.set("vlc", "ZAP", "120,80");
    start_ctrlhost();
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/ip_tv_scan.txt"));
    EXPECT_NE(sim.out.find("168 MSG_IPTV_ZAP_RESULT  tCtrl 2 0 1  channel 11, ok 1, zap time 120"), std::string::npos)
        << sim.out;
    EXPECT_NE(sim.out.find("168 MSG_IPTV_ZAP_RESULT  tCtrl 2 0 1  channel 12, ok 1, zap time 80"), std::string::npos)
        << sim.out;
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_IPTV_SCAN_RESULT, TEST_CTRL_0_1, {1, 80, 0, 120, 0, 100, 0})),
              std::string::npos)
        << sim.out;
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_TEST_RESULT, TEST_CTRL_0_1, {1, 0, 1, 1, 1, 0, 0, 0})),
              std::string::npos)
        << sim.out;
    expect_shut_down(sim);
}
