// The ping test through real processes: test_ctrl forks the supervisor,
// which runs the ping stand-in; its reports reach the controller's queue.
#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"


using kit::Bytes;
using tc::StartBody;

namespace {

class Ping : public tc::TestCtrlTask {};

// One start message with the exact command line and the first supervision time it must lead to.
struct ArgvCase : kit::NamedRow {
    StartBody start;
    uint8_t line_mode_id;
    uint8_t test_id;
    const char* argv;
    uint32_t supervision_ms;
};

// Fills the host field to its last byte, where there is no room left for a terminating zero.
std::string fifty(char c) { return std::string(50, c); }

// The supervision time is 60 s plus the timeout of whole interval seconds plus 5: 1000 ms gives 66
// s, 250 ms gives 65 s and 2500 ms gives 67 s. The sizes cover both sides of the limit: 29 gives
// -s 1, while 20 gives -s 0.
const ArgvCase argv_cases[] = {
    {"CountedRun", tc::ping_start(4, 1000, 64, 1), 1, 3,
     "ping 192.0.2.1 -n -i 1.000 -M do -x 1 -y 3 -s 36 -c 4", 66000},
    {"EndlessRunWithSmallPackets", tc::ping_start(0, 250, 20, 2), 0, 7, "ping 192.0.2.1 -n -i 0.250 -M want -x 0 -y 7 -s 0",
     65000},
    {"DottedTextRewritten", tc::ping_start(1, 2500, 29, 0).host_text("010.001.002.003"), 0, 0,
     "ping 10.1.2.3 -n -i 2.500 -M dont -x 0 -y 0 -s 1 -c 1", 67000},
    {"HostNameOfFullFieldLength", tc::ping_start(1, 1000, 100, 1).host_text(fifty('h')), 0, 1,
     "ping hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh -n -i 1.000 -M do -x 0 -y 1 -s 72 -c 1", 66000},
};

class PingArgv : public Ping, public testing::WithParamInterface<ArgvCase> {};

} // namespace

TEST_P(PingArgv, CommandLineAndSupervisionTime)
{
    const ArgvCase& c = GetParam();
    start();
    send(MSG_TEST_START, c.start.bytes, c.line_mode_id, c.test_id);
    auto supervision = slot0.next_start();
    ASSERT_TRUE(supervision);
    EXPECT_EQ(supervision->delay_ms, c.supervision_ms);
    // The timer's user id carries the line mode id and test id, which is how an expiry finds its
    // own record among several tests.
    EXPECT_EQ(supervision->user_id(), tc::timer_user_id(1, c.line_mode_id, c.test_id));
    auto run = standins.wait_for_run("ping");
    ASSERT_TRUE(run);
    EXPECT_EQ(kit::joined(run->argv), c.argv);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, PingArgv, testing::ValuesIn(argv_cases), kit::RowName());

TEST_F(Ping, ProgressGoesToTheControllerLittleEndianAndTheResultToBoth)
{
    start();
    Bytes start_body = tc::ping_start(2, 1000, 64, 1).bytes;
    send(MSG_TEST_START, start_body, 0, 1);
    // The start message is copied unchanged to the common queue, so this copy has to be read
    // before the result can be expected there.
    auto copy = common.read();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->type, MSG_TEST_START);
    EXPECT_EQ(copy->body, start_body);

    for (uint32_t seq : {1u, 2u}) {
        auto reply = drv.read();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->type, MSG_PING_REPLY);
        EXPECT_EQ(Bytes(reply->ctrl, reply->ctrl + 3), (Bytes{2, 0, 1}));
        EXPECT_EQ(get_le32(reply->body.data() + 2), seq);
        // This single byte lies between the two u32 fields and must come through unturned.
        EXPECT_EQ(reply->body[6], 64);
        EXPECT_EQ(get_le32(reply->body.data() + 7), 1500u);
    }
    auto end = drv.read();
    ASSERT_TRUE(end);
    ASSERT_EQ(end->type, MSG_PING_END);
    EXPECT_EQ(get_le32(end->body.data() + 2), 2u);
    EXPECT_EQ(get_le32(end->body.data() + 6), 2u);
    EXPECT_EQ(get_le32(end->body.data() + 18), 1500u);

    // The end report has to arrive before the result, since the result is sent after the program
    // has been waited for.
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->type, MSG_TEST_RESULT);
    // The first byte is ok and the second the result code: 1 and 7 for a run with every request
    // answered.
    EXPECT_EQ(shown->body, (Bytes{1, 7, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{2, 0, 1}));
    auto counted = common.read();
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->type, MSG_TEST_RESULT);
    EXPECT_EQ(counted->body, shown->body);
    // After the end report the program has 3 seconds to exit by itself.
    auto grace = timer_of_kind(TIMER_KIND_GRACE);
    ASSERT_TRUE(grace);
    EXPECT_EQ(grace->delay_ms, 3000u);
}

// Each reply restarts the supervision, so a long healthy run is not cut off
// as a time-out; a timed-out request restarts it the same way.
TEST_F(Ping, EveryReportRestartsTheSupervision)
{
    // One answered request and one timed-out request, so both kinds of report are seen restarting
    // the timer.
    standins.set("ping", "ANSWERS", "rt");
    start();
    send(MSG_TEST_START, tc::ping_start(2, 3000, 64, 1).bytes, 0, 1);
    auto first = slot0.next_start();
    ASSERT_TRUE(first);
    // 60 + 3 + 5 seconds for the start. The restarts below drop the extra 60 and leave 8 seconds.
    EXPECT_EQ(first->delay_ms, 68000u);
    for (int report = 0; report < 2; ++report) {
        auto restart = slot0.next_start();
        ASSERT_TRUE(restart);
        EXPECT_EQ(restart->user_id(), tc::timer_user_id(1, 0, 1));
        EXPECT_EQ(restart->delay_ms, 8000u);
    }
    EXPECT_EQ(result(common)->body[1], 21) << "a timed-out request is reported";
}

TEST_F(Ping, StopInTheMiddleInterruptsAndReportsTheStop)
{
    // The long pace keeps ping waiting after its first report, so the stop surely meets a running
    // program.
    standins.set("ping", "PACE_MS", "60000");
    start();
    send(MSG_TEST_START, tc::ping_start(0, 1000, 64, 1).bytes, 1, 2);
    ASSERT_TRUE(drv.wait_for(MSG_PING_REPLY));
    send(MSG_TEST_STOP, {}, 1, 2);
    // The stop starts the 30-second watchdog of ping's program table, for the case that the signal
    // does not end the run.
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(watchdog->delay_ms, 30000u);
    // ping ends its run on SIGINT with its summary, which is forwarded.
    auto end = drv.read();
    ASSERT_TRUE(end);
    ASSERT_EQ(end->type, MSG_PING_END);
    EXPECT_EQ(get_le32(end->body.data() + 2), 1u);
    // ok is 0 and the code 6. The run is endless, so the end report does not judge it and the
    // stop's code stays.
    auto shown = expect_result({0, 6, 1, 1, 0, 0});
    ASSERT_TRUE(shown);
    EXPECT_EQ(common.read()->type, MSG_TEST_START);
    EXPECT_EQ(common.read()->body, shown->body);
}

TEST_F(Ping, TextStopActsAsAStop)
{
    standins.set("ping", "PACE_MS", "60000");
    start();
    send(MSG_TEST_START, tc::ping_start(0, 1000, 64, 1).bytes, 0, 5);
    ASSERT_TRUE(drv.wait_for(MSG_PING_REPLY));
    // The ids are given as text and must name the running test: line mode 0 and test 5, as in its
    // start message.
    kit::send_to_slot(TEST_CTRL, MSG_TEXT_COMMAND, tc::text_command({"TC-test-stop", "0", "5"}));
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body[1], 6);
}

TEST_F(Ping, StartForARunningTestIsIgnored)
{
    standins.set("ping", "PACE_MS", "60000");
    start();
    send(MSG_TEST_START, tc::ping_start(0, 1000, 64, 1).bytes, 0, 3);
    ASSERT_TRUE(drv.wait_for(MSG_PING_REPLY));
    // The same line mode and test ids as the running test, so this start must neither replace the
    // record nor fork a second program.
    send(MSG_TEST_START, tc::ping_start(0, 1000, 64, 1).bytes, 0, 3);
    send(MSG_TEST_STOP, {}, 0, 3);
    auto stopped = result(drv);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->body[1], 6);
    // Just one start copy comes before the result, so the ignored start was not passed on either.
    EXPECT_EQ(common.read()->type, MSG_TEST_START);
    EXPECT_EQ(common.read()->type, MSG_TEST_RESULT);
    EXPECT_EQ(standins.runs().size(), 1u);
}

// An expiry of a replaced timer, or of another record's, changes nothing:
// the run goes on (a report is still forwarded). The current one stops it,
// and its summary reports the time-out.
TEST_F(Ping, OnlyTheCurrentTimerStopsTheRun)
{
    standins.set("ping", "ANSWERS", "t");
    standins.set("ping", "PACE_MS", "60000");
    start();
    send(MSG_TEST_START, tc::ping_start(0, 1000, 64, 1).bytes, 0, 1);
    // The timer of the start itself. The first time-out report replaces it, which makes this
    // handle a stale one for the expiry below.
    auto first = slot0.next_start();
    ASSERT_TRUE(drv.wait_for(MSG_PING_TIMEOUT));
    auto replaced = slot0.next_start();
    ASSERT_TRUE(first && replaced);
    EXPECT_EQ(replaced->delay_ms, 6000u);
    // A copy of the valid handle with another test id, so the record it names is not the one
    // running.
    auto other_record = *replaced;
    other_record.handle[7] = 2; // test id 2
    slot0.expire(*first);
    slot0.expire(other_record);
    // A report made by the test itself, with 77 as a value to recognise. It is queued behind the
    // two false expiries, so its arrival shows that both were handled without stopping the run.
    Bytes report(6, 0);
    put_be32(report.data() + 2, 77);
    send(MSG_PING_TIMEOUT, report, 0, 1);
    auto forwarded = drv.wait_for(MSG_PING_TIMEOUT);
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(get_le32(forwarded->body.data() + 2), 77u);
    // The report just sent has restarted the supervision once more, so the timer called replaced
    // is now stale too.
    auto current = slot0.next_start();
    ASSERT_TRUE(current);
    slot0.expire(*replaced);
    slot0.expire(*current);
    ASSERT_TRUE(timer_of_kind(TIMER_KIND_KILL));
    // The code 21 was set by the time-out reports. With a count of 0 the end report leaves it
    // alone.
    expect_result({0, 21, 1, 1, 0, 0});
}

namespace {

struct EndCase : kit::NamedRow {
    const char* answers;
    const char* error_index;
    const char* abort;
    uint8_t ok;
    uint8_t result;
};

// The cases follow the order of the decisions. No reply turns the noted time-out (21) into 45,
// while three replies and one time-out keep 21 with ok 1. Error index 2 has a row of its own in
// the code table; 7 lies past its five entries and gives the general code 36.
const EndCase end_cases[] = {
    {"AllAnswered", "r", "0", "0", 1, 7},
    {"NoAnswer", "t", "0", "0", 0, 45},
    {"AnsweredAfterATimeOut", "rrrt", "0", "0", 1, 21},
    {"ErrorIndex2", "r", "2", "0", 0, 33},
    {"ErrorIndexWithoutName", "r", "7", "0", 0, 36},
    {"Aborted", "r", "0", "1", 0, 9},
};

class PingEnd : public Ping, public testing::WithParamInterface<EndCase> {};

} // namespace

TEST_P(PingEnd, SummaryDecidesTheResult)
{
    const EndCase& c = GetParam();
    standins.set("ping", "ANSWERS", c.answers);
    standins.set("ping", "ERROR", c.error_index);
    standins.set("ping", "ABORT", c.abort);
    start();
    send(MSG_TEST_START, tc::ping_start(4, 1000, 64, 1).bytes, 0, 1);
    // Read from the common queue, past the start copy, because this test looks at the final result
    // and not at the reports before it.
    auto counted = result(common);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->body[0], c.ok);
    EXPECT_EQ(counted->body[1], c.result);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, PingEnd, testing::ValuesIn(end_cases), kit::RowName());

// The programs' reports come through the same queue as the controller's
// messages: one too long to pass on is dropped, and the test runs on.
TEST_F(Ping, ReportTooLongForTheControllerIsDropped)
{
    standins.set("ping", "PACE_MS", "60000");
    start();
    send(MSG_TEST_START, tc::ping_start(0, 1000, 64, 1).bytes, 0, 1);
    ASSERT_TRUE(drv.wait_for(MSG_PING_REPLY));
    // Sent to test_ctrl's own queue as if ping had reported it: a valid type and long enough for
    // the reply's fields, but too long to be passed on.
    send(MSG_PING_REPLY, Bytes(282, 1), 0, 1);
    send(MSG_TEST_STOP, {}, 0, 1);
    // The stop was queued after the long report, so finding ping's end report next shows that the
    // long one was dropped and the run was still there to be stopped.
    auto next = drv.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, MSG_PING_END);
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body[1], 6);
    EXPECT_NE(task->err().find("message 20 with 282 body bytes is too long for the controller, dropped"),
              std::string::npos)
        << task->err();
}
