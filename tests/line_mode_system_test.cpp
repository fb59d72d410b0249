// An Ethernet line mode end to end: the controller simulator plays the
// line-mode scenario, ctrlhost's line_mode_ctrl sets up the PHY with
// linkknob against the device host, runs init_if (a stand-in), reports the
// line up and the interface counters from the device host's /dev/sdrv2,
// tears the line down on the deactivation and reports its end with cause 0;
// common_ctrl counted the line mode, so the shutdown is then acknowledged;
// the same with the line mode's VoIP line.
#include "board_build.h"
#include "board_devices.h"
#include "board_kit.h"
#include "ctrlsim_log.h"
#include "msg_types.h"
#include "processes.h"
#include "system_run.h"
#include "standin_kit.h"

#include <csignal>
#include <filesystem>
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

} // namespace
