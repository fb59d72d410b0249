// An Ethernet line mode end to end: the controller simulator plays the
// line-mode scenario, ctrlhost's line_mode_ctrl sets up the PHY with
// linkknob against the device host, runs init_if (a stand-in), reports the
// line up and the interface counters from the device host's /dev/sdrv2,
// tears the line down on the deactivation and reports its end with cause 0;
// common_ctrl counted the line mode, so the shutdown is then acknowledged;
// the same with the line mode's VoIP line; the PPP line modes, whose pppd
// or pptp stand-in plays the session through the board's /etc/ppp scripts.
#include "board_build.h"
#include "board_devices.h"
#include "board_kit.h"
#include "ctrlsim_log.h"
#include "dsl_kit.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"
#include "system_run.h"
#include "standin_kit.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <gtest/gtest.h>

namespace {

class LineModeSystem : public testing::Test {
protected:
    void TearDown() override
    {
        if (ctrlhost && ctrlhost->running()) {
            ctrlhost->signal(SIGTERM);
            EXPECT_EQ(ctrlhost->wait(5000), 0);
        }
    }

    kit::BoardRoot root;
    kit::DevHost host;
    kit::Standins standins{root("/var/standins.log")};
    kit::BoardProgramsInPath board_programs;
    std::unique_ptr<kit::Program> ctrlhost;
};

TEST_F(LineModeSystem, EthernetStaticAddressUpAndDown)
{
    ASSERT_TRUE(host.serving());
    host.sdrv2_counters("eth0", "rx_packets 12\ntx_packets 3\nrx_bytes 4000\ntx_bytes 300\n");
    ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"),
                                              std::vector<std::string>{"12345678901234567890"});
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/line_mode.txt"));
    EXPECT_EQ(sim.status, 0) << sim.err << sim.out;

    size_t up = sim.out.find("linux -> ctrl  7 MSG_LINE_UP  tCtrl 1 0 8");
    size_t down = sim.out.find("linux -> ctrl  8 MSG_LINE_STATUS  tCtrl 1 0 8  ok 1, cause 0, ");
    EXPECT_NE(up, std::string::npos) << sim.out;
    EXPECT_NE(down, std::string::npos) << sim.out;
    EXPECT_LT(up, down);
    EXPECT_LT(sim.out.find("ctrl -> linux  6 MSG_LINE_DEACTIVATE  tCtrl 1 0 8"), down);
    // The board's own requests are not translated by qemu-user: the
    // counters and the PHY are checked in the PC build.
    if (!kit::board_emulated()) {
        EXPECT_NE(sim.out.find("linux -> ctrl  40 MSG_IF_STATISTICS  tCtrl 1 0 8  record 1 interface 1 rx packets 12 "),
                  std::string::npos)
            << sim.out;
        EXPECT_EQ(host.ephy_requests(), "config 0x2e\n");
    }
    std::string ack = kit::from_linux(MSG_SHUTDOWN_ACK, {0, 0, 0}, {0, 0, 0, 0});
    ASSERT_GE(sim.out.size(), ack.size());
    EXPECT_EQ(sim.out.substr(sim.out.size() - ack.size()), ack) << sim.out;
    EXPECT_EQ(ctrlhost->wait(8000), 0) << ctrlhost->err();

    std::vector<std::string> programs;
    for (const kit::StandinRun& run : standins.runs())
        programs.push_back(run.argv[0] + (run.argv.size() > 1 ? " " + run.argv[1] : ""));
    EXPECT_EQ(programs, (std::vector<std::string>{"init_if UP_MAC", "init_if DOWN", "clear_dev_stat"}));
}

// The same line mode with its VoIP line: the driver scripts and asterisk are
// stand-ins; asterisk reads the files that line_mode_ctrl wrote and
// registers. The line mode's teardown takes the VoIP line down first.
TEST_F(LineModeSystem, VoipLineUpAndDownWithItsLineMode)
{
    ASSERT_TRUE(host.serving());
    std::filesystem::create_directories(root("/etc/asterisk"));
    ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"),
                                              std::vector<std::string>{"12345678901234567890"});
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/voip_line.txt"));
    EXPECT_EQ(sim.status, 0) << sim.err << sim.out;

    size_t line_up = sim.out.find("linux -> ctrl  7 MSG_LINE_UP  tCtrl 1 0 8");
    size_t registered = sim.out.find("linux -> ctrl  173 MSG_VOIP_REGISTRATION  tCtrl 1 0 8  result 4, ");
    size_t voip_up = sim.out.find("linux -> ctrl  127 MSG_VOIP_LINE_UP  tCtrl 1 0 8");
    size_t voip_down = sim.out.find("linux -> ctrl  97 MSG_VOIP_LINE_STATUS  tCtrl 1 0 8  active 0, cause 0  ");
    size_t line_down = sim.out.find("linux -> ctrl  8 MSG_LINE_STATUS  tCtrl 1 0 8  ok 1, cause 0, ");
    for (size_t at : {line_up, registered, voip_up, voip_down, line_down})
        ASSERT_NE(at, std::string::npos) << sim.out;
    EXPECT_LT(line_up, registered);
    EXPECT_LT(registered, voip_up);
    EXPECT_LT(voip_up, voip_down);
    EXPECT_LT(voip_down, line_down);
    EXPECT_EQ(sim.out.find("64 65 6d 6f"), std::string::npos) << "the SIP password is not shown";
    EXPECT_EQ(ctrlhost->wait(8000), 0) << ctrlhost->err();
    EXPECT_EQ(ctrlhost->err().find("demo"), std::string::npos);

    std::vector<std::string> programs;
    for (const kit::StandinRun& run : standins.runs_in_start_order()) {
        std::vector<std::string> words(run.argv.begin(), run.argv.begin() + long(std::min<size_t>(run.argv.size(), 2)));
        if (run.argv[0] == "asterisk")
            words = run.argv;
        programs.push_back(kit::joined(words));
    }
    EXPECT_EQ(programs, (std::vector<std::string>{"init_if UP_MAC", "ins.voip", "asterisk -c -X 0 -Y 8 -p", "rm.voip",
                                                  "init_if DOWN", "clear_dev_stat"}));
    EXPECT_NE(kit::read_file(root("/etc/asterisk/sip.conf")).find("register => 4930123@sip.example:"),
              std::string::npos);
}

// An init_if that neither ends nor takes its SIGTERM: after its 10 s the
// line ends with "Can't start init_if!" (cause 58) and the stop time-out
// byte, init_if killed and its supervisor reaped before that report. The
// shutdown is acknowledged, and a ctrlhost started right after the exit
// finds the board free.
TEST_F(LineModeSystem, HangingInitIfEndsWithItsLineAndLeavesTheBoardFree)
{
    ASSERT_TRUE(host.serving());
    standins.set("init_if", "WAIT", "signal");
    standins.set("init_if", "IGNORE", "TERM");
    ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"),
                                              std::vector<std::string>{"12345678901234567890"});
    std::string scenario = kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/line_mode.txt");
    std::string activation = scenario.substr(0, scenario.find("expect 7"));
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(activation + "expect 8 20 ok=0 cause=58 stop-time-out=1\nsend 104 0 0 0\nexpect 105\n");
    EXPECT_EQ(sim.status, 0) << sim.err << sim.out;
    EXPECT_NE(sim.out.find("linux -> ctrl  8 MSG_LINE_STATUS  tCtrl 1 0 8  ok 0, cause 58 \"INIT_IF_SCRIPT_ERROR\", "),
              std::string::npos)
        << sim.out;
    EXPECT_EQ(ctrlhost->wait(8000), 0) << ctrlhost->err();
    auto init_if = standins.wait_for_run("init_if");
    ASSERT_TRUE(init_if);
    EXPECT_TRUE(kit::process_ended(init_if->pid)) << "init_if outlived its line and the system";

    ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"),
                                              std::vector<std::string>{"12345678901234567890"});
    EXPECT_TRUE(kit::eventually([] { return kit::queue_ready(LINE_MODE_CTRL) && kit::queue_ready(TIMER_TASK); }, 10000))
        << ctrlhost->err();
    EXPECT_TRUE(ctrlhost->running()) << ctrlhost->err();
    EXPECT_EQ(ctrlhost->err().find("already runs here"), std::string::npos) << ctrlhost->err();
}

// The PPP scenarios: each passes, ctrlhost ends after its shutdown, and
// the PPP program was started with its board command line after init_if
// UP_MAC.
struct PppScenarioCase : kit::NamedRow {
    const char* file;
    std::vector<std::string> programs; // as the stand-ins logged them, init_if by its phase only
    bool adsl;                         // modemd and the ATM OAM device first
};

const char* const PPPD = "pppd file /home/line_mode_0/ppp_options";

const PppScenarioCase ppp_scenarios[] = {
    {"PppoeUpPingDown",
     "pppoe.txt",
     {"init_if UP_MAC", PPPD, "ping 10.9.0.1 -n -i 1.000 -M dont -x 0 -y 1 -s 36 -c 2", "init_if DOWN", "clear_dev_stat"},
     false},
    {"PppoeWrongPassword", "ppp_wrong_password.txt", {"init_if UP_MAC", PPPD, "init_if DOWN", "clear_dev_stat"}, false},
    {"PppoaUpDown", "pppoa.txt", {"init_if UP_MAC", PPPD, "init_if DOWN", "clear_dev_stat"}, true},
    {"PptpUpDown",
     "pptp.txt",
     {"init_if UP_MAC", "pptp 192.0.2.80 --linemodeid 0 file /home/line_mode_0/ppp_options", "init_if DOWN",
      "clear_dev_stat"},
     false},
};

// A board root with the board's PPP scripts, and ctrlhost.
class PppSystem : public LineModeSystem {
protected:
    void start_system()
    {
        kit::install_board_file("/etc/ppp/ip-up");
        kit::install_board_file("/etc/ppp/ip-down");
        ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"),
                                                  std::vector<std::string>{"12345678901234567890"});
    }
};

class PppLineMode : public PppSystem, public testing::WithParamInterface<PppScenarioCase> {};

TEST_P(PppLineMode, ScenarioPasses)
{
    const PppScenarioCase& c = GetParam();
    if (c.adsl && kit::board_emulated())
        GTEST_SKIP() << "qemu-user does not translate the ATM OAM device's ioctls";
    ASSERT_TRUE(host.serving());
    std::optional<kit::DslPackage> dsl;
    if (c.adsl)
        dsl.emplace(root);
    start_system();
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/" + c.file));
    EXPECT_EQ(sim.status, 0) << sim.err << sim.out;
    EXPECT_EQ(ctrlhost->wait(8000), 0) << ctrlhost->err();
    std::vector<std::string> programs;
    for (const kit::StandinRun& run : standins.runs_in_start_order())
        if (run.argv[0] != "brctl2684") // the OAM-loopback bridge of the ATM line modes
            programs.push_back(run.argv[0] == "init_if" ? "init_if " + run.argv[1] : kit::joined(run.argv));
    EXPECT_EQ(programs, c.programs);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PppLineMode, testing::ValuesIn(ppp_scenarios), kit::RowName());

// Each failure that pppd's stand-in plays, as the controller sees it: pppd's
// exit report (106 {ended normally, exit code as line_mode_ctrl corrects it
// from pppd's log and discovery}) and the line status's cause. A link that
// drops after the line is up (7, the PPP hold time plus 2 s after ip-up)
// leaves the line up; its end is reported at the deactivation with cause 8.
// One whose pppd ends before the hold is over ends the line mode at once
// with cause 8, and no 7 comes. One that drops before the hold is over while
// pppd still runs when it is over (its ip-down only marks the line) comes up
// all the same, after its 18; pppd's end then leaves it up. Each failure is
// one line of the stand-ins' log. The rows whose order of events depends on
// the hold take a hold time of 6 s (8 s after ip-up), far beyond what pppd's
// drop and end take on a loaded machine.
struct PppFailureCase : kit::NamedRow {
    const char* settings;    // scenario lines before the PPPoE scenario's activation
    const char* until_end;   // the scenario's steps up to the line status
    const char* exit_report; // 106's body
    const char* status;      // the line status's start
    const char* decision;    // the stand-ins' log line
    bool line_up = false;    // whether 7 came
    std::vector<uint16_t> order = {}; // the types of 7, 8, 17, 18 and 106 in the order they came
    int hold_s = 0;          // the configuration's PPP hold time
    bool end_after_line_up = false; // pppd waits after its drop (WAIT=signal) until the test ends it after the 7
};

const PppFailureCase ppp_failures[] = {
    {"RefusedLogin", "standin pppd FAIL=auth\n", "expect 8 15\n", "body 01 13",
     "ok 0, cause 5 \"No PPPD Error\", pppd ended normally 1, pppd exit code 19,",
     "pppd: the peer refuses the login of \"anna@isp.example\" (FAIL=auth): an Authnak line in the log file, exit "
     "code 16",
     false,
     {106, 8}},
    {"NoPads", "standin pppd FAIL=pads\n", "expect 8 15\n", "body 01 15",
     "ok 0, cause 5 \"No PPPD Error\", pppd ended normally 1, pppd exit code 21,",
     "pppd: no PADS comes (FAIL=pads): exit code 1", false, {106, 8}},
    {"EndBeforeIpUp", "standin pppd FAIL=end\n", "expect 8 15\n", "body 01 01",
     "ok 0, cause 5 \"No PPPD Error\", pppd ended normally 1, pppd exit code 1,",
     "pppd: ends before ip-up (FAIL=end): exit code 1", false, {106, 8}},
    {"DropAfterLineUp", "standin pppd FAIL=drop\nstandin pppd DROP_MS=5000\n",
     "expect 7 10\nexpect 18 10\nexpect 106 10\nsleep 500\nsend 6 1 0 8\nexpect 8 15\n", "body 01 10",
     "ok 0, cause 8 \"Unexpected IP down Error\", pppd ended normally 1, pppd exit code 16,",
     "pppd: the link drops 5000 ms after ip-up (FAIL=drop): ip-down, exit code 16", true, {17, 7, 18, 106, 8}},
    {"DropBeforeLineUp", "standin pppd FAIL=drop\nstandin pppd DROP_MS=500\n",
     "expect 17 10\nexpect 18 10\nexpect 106 10\nexpect 8 3\n", "body 01 10",
     "ok 0, cause 8 \"Unexpected IP down Error\", pppd ended normally 1, pppd exit code 16,",
     "pppd: the link drops 500 ms after ip-up (FAIL=drop): ip-down, exit code 16", false, {17, 18, 106, 8}, 6},
    {"DropBeforeHoldEndsPppdRunning", "standin pppd FAIL=drop\nstandin pppd DROP_MS=500\nstandin pppd WAIT=signal\n",
     "expect 17 10\nexpect 18 10\nexpect 7 15\nexpect 106 15\nsend 6 1 0 8\nexpect 8 15\n", "body 01 10",
     "ok 0, cause 8 \"Unexpected IP down Error\", pppd ended normally 1, pppd exit code 16,",
     "pppd: the link drops 500 ms after ip-up (FAIL=drop): ip-down, exit code 16", true, {17, 18, 7, 106, 8}, 6,
     true},
};

// The types of the messages from the board among those that the table
// orders, in the order they came.
std::vector<uint16_t> ordered_types(const std::string& exchange)
{
    const std::string from_board = "linux -> ctrl  ";
    std::vector<uint16_t> types;
    std::istringstream lines(exchange);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, from_board.size(), from_board) != 0)
            continue;
        int type = atoi(line.c_str() + from_board.size());
        if (type == MSG_LINE_UP || type == MSG_LINE_STATUS || type == MSG_PPP_IP_UP || type == MSG_PPP_IP_DOWN ||
            type == MSG_PPPD_EXIT)
            types.push_back(uint16_t(type));
    }
    return types;
}

class PppFailure : public PppSystem, public testing::WithParamInterface<PppFailureCase> {};

TEST_P(PppFailure, ReachesTheControllerAsPppdsExitAndTheLineCause)
{
    const PppFailureCase& c = GetParam();
    ASSERT_TRUE(host.serving());
    start_system();
    std::string scenario = kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/pppoe.txt");
    std::string activation = scenario.substr(0, scenario.find("expect 24"));
    if (c.hold_s != 0)
        activation.insert(activation.find("PPP-user="), "PPP-hold-time=" + std::to_string(c.hold_s) + " ");
    kit::Ctrlsim run(std::string(c.settings) + activation + c.until_end + "send 104 0 0 0\nexpect 105\n");
    if (c.end_after_line_up) {
        // pppd still runs after its ip-down; it ends once the line is up.
        std::optional<kit::StandinRun> pppd = standins.wait_for_run("pppd", 30000);
        ASSERT_TRUE(pppd);
        EXPECT_TRUE(kit::eventually([&] { return run.out().find("linux -> ctrl  7 MSG_LINE_UP") != std::string::npos; },
                                    30000))
            << run.out();
        EXPECT_TRUE(kit::eventually([&] { return kit::catches(pppd->pid, SIGUSR1); }, 10000));
        kill(pppd->pid, SIGUSR1);
    }
    kit::CtrlsimResult sim = run.finish(60000);
    EXPECT_EQ(sim.status, 0) << sim.err << sim.out;
    EXPECT_EQ(ordered_types(sim.out), c.order) << sim.out;
    size_t exit_report = sim.out.find(std::string("linux -> ctrl  106 MSG_PPPD_EXIT  tCtrl 1 0 8  ") + c.exit_report);
    size_t status = sim.out.find(std::string("linux -> ctrl  8 MSG_LINE_STATUS  tCtrl 1 0 8  ") + c.status);
    ASSERT_NE(exit_report, std::string::npos) << sim.out;
    ASSERT_NE(status, std::string::npos) << sim.out;
    EXPECT_LT(exit_report, status);
    EXPECT_EQ(sim.out.find("106 MSG_PPPD_EXIT", status), std::string::npos) << "one end of pppd";
    // The line stays up after a drop: its status comes with the deactivation.
    size_t deactivation = sim.out.find("ctrl -> linux  6 MSG_LINE_DEACTIVATE");
    EXPECT_TRUE(deactivation == std::string::npos || deactivation < status) << sim.out;
    EXPECT_EQ(sim.out.find("linux -> ctrl  7 MSG_LINE_UP") != std::string::npos, c.line_up) << sim.out;
    EXPECT_EQ(ctrlhost->wait(8000), 0) << ctrlhost->err();
    EXPECT_EQ(standins.decisions(), (std::vector<std::string>{c.decision}));
}

INSTANTIATE_TEST_SUITE_P(Standin, PppFailure, testing::ValuesIn(ppp_failures), kit::RowName());

} // namespace
