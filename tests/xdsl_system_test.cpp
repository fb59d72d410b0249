// The xDSL modem controller end to end: the controller simulator starts
// modemd through ctrlhost's xdsl_ctrl, opens and closes a line and stops
// the program; modemd is its stand-in, which owns slot 11 as the program
// does.
#include "board_build.h"
#include "board_devices.h"
#include "board_kit.h"
#include "ctrlsim_log.h"
#include "msg_types.h"
#include "standin_kit.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

using kit::Bytes;

const Bytes XDSL_CTRL_0{3, 0, 8};

class XdslSystem : public testing::Test {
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
    std::unique_ptr<kit::Program> ctrlhost;
};

} // namespace

TEST_F(XdslSystem, ScenarioStartsModemdOpensAndClosesALineAndStopsIt)
{
    ASSERT_TRUE(host.serving());
    ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"), std::vector<std::string>{"12345678901234567890"});
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/xdsl.txt"));
    EXPECT_EQ(sim.status, 0) << sim.err << sim.out;
    Bytes line_info(19, 0);
    line_info[0] = 1;
    line_info[1] = 0x01;
    line_info[2] = 0x08;
    size_t opened = sim.out.find(kit::from_linux(MSG_XDSL_IND, XDSL_CTRL_0, line_info));
    size_t closed = sim.out.find(kit::from_linux(MSG_XDSL_IND, XDSL_CTRL_0, {6, 0}));
    size_t stopped = sim.out.find(kit::from_linux(MSG_XDSL_CTRL_STATE, XDSL_CTRL_0, {1, 1, 0}));
    EXPECT_NE(opened, std::string::npos) << sim.out;
    EXPECT_NE(closed, std::string::npos) << sim.out;
    EXPECT_NE(stopped, std::string::npos) << sim.out;
    EXPECT_LT(opened, closed);
    EXPECT_LT(closed, stopped);
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_SHUTDOWN_ACK, {0, 0, 0}, {0, 0, 0, 0})), std::string::npos);
    EXPECT_EQ(ctrlhost->wait(8000), 0) << ctrlhost->err();
    auto run = standins.wait_for_run("modemd");
    ASSERT_TRUE(run);
    EXPECT_EQ(kit::joined(run->argv), "modemd");
}
