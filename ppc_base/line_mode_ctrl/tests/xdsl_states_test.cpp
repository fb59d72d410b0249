// The xDSL states of the line-mode machine: the link indication after the
// ATM start, and the two answers to the ATM stop. The test puts the record
// in the state and plays xdsl_ctrl's queue.
#include "lmc_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "records/lmc_records.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"

#include <algorithm>

using kit::Bytes;
using lmc_test::LineConfig;

namespace {

class XdslStates : public lmc_test::LineModeTask {
protected:
    kit::SlotQueue xdsl{XDSL_CTRL};
};

// A status whose counters are all 0 and whose blocks select no pair.
Bytes empty_status()
{
    Bytes status(62, 0);
    status[44] = 0xFF;
    status[53] = 0xFF;
    return status;
}

void enter(uint32_t state)
{
    lmc_test::prepare_record(0, LineConfig(11, PROT_NO_PROT));
    pLineMode->atm_started = 1;
    lmc_start_timer(LMT_SCRIPT_OR_STOP, 10);
    pLineMode->state = state;
}

Bytes be32(uint32_t value)
{
    Bytes body(4);
    put_be32(body.data(), value);
    return body;
}

} // namespace

// The status that comes first is forwarded and remembered; the stop goes on
// only when the stop's answer 0 follows.
TEST_F(XdslStates, StopWaitsForBothAnswers)
{
    start([] { enter(LM_XDSL_STOPPING); });
    ASSERT_TRUE(timer_of_kind(LMT_SCRIPT_OR_STOP));
    Bytes status = empty_status();
    send(MSG_XDSL_STATUS, status, 0, 3);
    auto forwarded = drv.read();
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->type, MSG_XDSL_STATUS);
    Bytes shown_status(62, 0);
    std::fill(shown_status.begin() + 44, shown_status.end(), 0xFF);
    EXPECT_EQ(forwarded->body, shown_status);
    EXPECT_TRUE(drv.quiet(200)) << "the stop's answer is still missing";
    send(MSG_XDSL_STAT_STOPPED, be32(0), 0, 3);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(XdslStates, StopRefusedByTheModemEndsTheLineModeAtOnce)
{
    start([] { enter(LM_XDSL_STOPPING); });
    send(MSG_XDSL_STAT_STOPPED, be32(1), 0, 3);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, (Bytes{0, 53, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(standins.runs().empty()) << "clear_dev_stat is not run";
}

// A missing answer does not hold the record: the timer of the stop ends it.
TEST_F(XdslStates, StopWithoutAnswerTimesOut)
{
    start([] { enter(LM_XDSL_STOPPING); });
    auto stop = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(stop);
    send(MSG_XDSL_STATUS, empty_status(), 0, 3);
    ASSERT_TRUE(drv.wait_for(MSG_XDSL_STATUS));
    slot0.expire(*stop);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, (Bytes{0, 54, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

// A link indication of 0 is no link; no indication within the timer fails
// the line mode with cause 40. An expiry of the other record's timer, or of
// a handle with another sequence number, changes nothing.
TEST_F(XdslStates, NoLinkWithinTheTimerIsAnAtmError)
{
    start([] { enter(LM_XDSL_STARTING); });
    auto link_wait = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(link_wait);
    send(MSG_ATM_LINK_STATUS, be32(0), 0, 3);
    kit::TimerRequest other_record = *link_wait;
    other_record.handle[6] = 1;
    kit::TimerRequest older = *link_wait;
    older.handle[11] ^= 1;
    slot0.expire(other_record);
    slot0.expire(older);
    EXPECT_TRUE(drv.quiet(300));
    slot0.expire(*link_wait);
    ASSERT_TRUE(xdsl.wait_for(MSG_XDSL_STAT_STOP));
    send(MSG_XDSL_STAT_STOPPED, be32(0), 0, 3);
    send(MSG_XDSL_STATUS, empty_status(), 0, 3);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(Bytes(shown->body.begin(), shown->body.begin() + 2), (Bytes{0, 40}));
}

// The ATM stop of a teardown is asked of xdsl_ctrl and supervised: when
// modemd does not run, xdsl_ctrl drops the 259, and the stop's timer ends
// the line mode.
TEST_F(XdslStates, TeardownAsksForTheStopAndBoundsItsWait)
{
    start([] { enter(LM_XDSL_STARTING); });
    auto link_wait = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(link_wait);
    slot0.expire(*link_wait);
    auto stop = xdsl.wait_for(MSG_XDSL_STAT_STOP);
    ASSERT_TRUE(stop) << task->err();
    EXPECT_EQ(Bytes(stop->ctrl, stop->ctrl + 3), (Bytes{1, 0, 8}));
    EXPECT_EQ(stop->body.size(), 1u);
    auto stop_wait = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(stop_wait);
    slot0.expire(*stop_wait);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, (Bytes{0, 54, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    ASSERT_TRUE(line_status(common));
}
