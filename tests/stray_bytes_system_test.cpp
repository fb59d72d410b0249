// A faulty program on the board writes into a task's queue while the
// controller's messages flow through it: every message is still answered,
// and at once.
#include "board_build.h"
#include "board_devices.h"
#include "board_kit.h"
#include "controller_frames.h"
#include "ctrlsim_log.h"
#include "msg_types.h"
#include "processes.h"
#include "system_run.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32_t TASK_SLOTS = 8;
constexpr int ECHOES = 400;

class StrayBytesSystem : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devices.serving());
        ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"),
                                                  std::vector<std::string>{"12345678901234567890"});
        ASSERT_FALSE(kit::wait_for_tasks(ctrlhost->pid(), TASK_SLOTS, TASK_SLOTS, 10000).empty()) << ctrlhost->err();
    }

    void TearDown() override
    {
        ctrlhost->signal(SIGTERM);
        EXPECT_EQ(ctrlhost->wait(5000), 0) << ctrlhost->err();
    }

    kit::BoardRoot root;
    kit::DevHost devices;
    std::unique_ptr<kit::Program> ctrlhost;
};

kit::Bytes echo_ctrl(int i) { return {MSG_TYPE_ID_COMMON, uint8_t(i >> 8), uint8_t(i)}; }
kit::Bytes echo_body(int i) { return {'E', 0, uint8_t(i >> 8), uint8_t(i)}; }

} // namespace

// One zero byte into common_ctrl's queue while the controller sends echo
// requests 2 ms apart.
TEST_F(StrayBytesSystem, OneZeroByteCostsNoEcho)
{
    std::string scenario;
    for (int i = 0; i < ECHOES; ++i)
        scenario += kit::send_step(MSG_ECHO_REQ, echo_ctrl(i), echo_body(i)) + "sleep 2\n";
    scenario += "sleep 2000\n";
    kit::Ctrlsim sim(scenario);
    usleep(300000);
    kit::write_to_slot(COMMON_CTRL, {0x00});
    kit::CtrlsimResult result = sim.finish(60000);
    ASSERT_EQ(result.status, 0) << result.err;
    int answered = 0;
    for (int i = 0; i < ECHOES; ++i)
        answered += result.out.find(kit::from_linux(MSG_ECHO_RSP, echo_ctrl(i), echo_body(i))) != std::string::npos;
    EXPECT_EQ(answered, ECHOES) << ctrlhost->err();
}

// A faulty program trickles into common_ctrl's queue: an echo request that
// comes while the writer pauses between two bytes is answered at once, and
// common_ctrl serves on when the trickle goes on. (An echo read together with
// stray bytes on both sides is dropped with them: nothing then marks where
// it begins or ends.)
TEST_F(StrayBytesSystem, EchoIsAnsweredAtOnceDuringATrickle)
{
    kit::QueueTrickle trickle(COMMON_CTRL);
    usleep(300000);
    trickle.pause();
    usleep(50000);
    auto start = std::chrono::steady_clock::now();
    kit::CtrlsimResult result = kit::run_ctrlsim(kit::send_step(MSG_ECHO_REQ, echo_ctrl(7), echo_body(7)) +
                                                 "expect " + std::to_string(MSG_ECHO_RSP) + " 2\n");
    EXPECT_EQ(result.status, 0) << result.err << ctrlhost->err();
    // ctrlsim's own start and end, and what a loaded machine adds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    trickle.resume();
    usleep(300000);
    trickle.pause();
    usleep(50000);
    result = kit::run_ctrlsim(kit::send_step(MSG_ECHO_REQ, echo_ctrl(8), echo_body(8)) + "expect " +
                              std::to_string(MSG_ECHO_RSP) + " 2\n");
    EXPECT_EQ(result.status, 0) << result.err << ctrlhost->err();
}
