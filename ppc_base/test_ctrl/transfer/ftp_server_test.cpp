// The FTP server test through real processes: betaftpd (a stand-in) runs
// under its supervisor until the controller stops it.
#include "test_ctrl_fixture.h"

#include "msg_types.h"
#include "named_rows.h"

#include <csignal>
#include <cstring>

using kit::Bytes;
using tc::StartBody;

namespace {

class FtpServer : public tc::TestCtrlTask {
protected:
    void text_stop(uint8_t line_mode_id, uint8_t test_id)
    {
        std::string words[] = {"TC-test-stop", std::to_string(line_mode_id), std::to_string(test_id)};
        Bytes body(251, 0);
        body[0] = 3;
        for (int k = 0; k < 3; ++k)
            memcpy(body.data() + 1 + 25 * k, words[k].data(), words[k].size());
        kit::send_to_slot(TEST_CTRL, MSG_TEXT_COMMAND, body);
    }
};

struct StopCase : kit::NamedRow {
    bool text_command;
};

const StopCase stop_cases[] = {{"Stop", false}, {"TextStop", true}};

class FtpServerStop : public FtpServer, public testing::WithParamInterface<StopCase> {};

} // namespace

// The server runs without a timer until its stop: SIGTERM, the watchdog,
// and the result of the stop once it has ended.
TEST_P(FtpServerStop, ServesUntilStopped)
{
    start();
    Bytes start_body = StartBody(tc::TYPE_FTP_SERVER).bytes;
    send(MSG_TEST_START, start_body, 1, 3);
    EXPECT_EQ(common.read()->body, start_body);
    auto running = drv.read();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->type, MSG_FTP_SERVER_RUNNING);
    EXPECT_EQ(Bytes(running->ctrl, running->ctrl + 3), (Bytes{2, 1, 3}));
    EXPECT_EQ(running->body, (Bytes{0, 0, 0, 0}));
    auto run = standins.wait_for_run("betaftpd");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->argv, (std::vector<std::string>{"betaftpd"}));
    EXPECT_EQ(parent_of(parent_of(run->pid)), task->pid()) << "a supervised program";

    if (GetParam().text_command)
        text_stop(1, 3);
    else
        send(MSG_TEST_STOP, {}, 1, 3);
    auto watchdog = slot0.next_start();
    ASSERT_TRUE(watchdog) << "the first timer of the test is the watchdog";
    EXPECT_EQ(watchdog->user_id(), tc::timer_user_id(6, 1, 3));
    EXPECT_EQ(watchdog->delay_ms, 10000u);
    auto shown = expect_result({0, 6, 1, 1, 0, 0}, "ended by its SIGTERM");
    ASSERT_TRUE(shown);
    EXPECT_EQ(result(common)->body, shown->body);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, FtpServerStop, testing::ValuesIn(stop_cases), kit::RowName());

// A server that ends by itself ends the test with the preset result and its
// exit code as it is.
TEST_F(FtpServer, EndingByItselfKeepsThePresetAndTheExitCode)
{
    standins.set("betaftpd", "RUN", "none");
    standins.set("betaftpd", "EXIT", "3");
    start();
    send(MSG_TEST_START, StartBody(tc::TYPE_FTP_SERVER).bytes, 0, 0);
    expect_result({0, 50, 1, 1, 1, 3});
}

// A server that ignores its stop: the watchdog's result keeps the record,
// and the server's late end gives the second result and frees it.
TEST_F(FtpServer, ServerThatOutlivesItsWatchdogGivesTwoResults)
{
    standins.set("betaftpd", "IGNORE", "TERM");
    start();
    send(MSG_TEST_START, StartBody(tc::TYPE_FTP_SERVER).bytes, 0, 2);
    ASSERT_TRUE(drv.wait_for(MSG_FTP_SERVER_RUNNING));
    auto run = standins.wait_for_run("betaftpd");
    ASSERT_TRUE(run);
    send(MSG_TEST_STOP, {}, 0, 2);
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    slot0.expire(*watchdog);
    expect_result({0, 6, 0, 0, 0, 0});
    EXPECT_EQ(kill(run->pid, 0), 0) << "the server still runs";
    kill(run->pid, SIGKILL);
    expect_result({0, 6, 1, 1, 0, 0});
    send(MSG_TEST_START, StartBody(23).bytes, 0, 2);
    EXPECT_EQ(result(drv)->body[1], 3) << "a new test on the freed record";
}
