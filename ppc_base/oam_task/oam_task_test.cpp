// oam_task started the way slot 0 starts it (kit::TaskChild) under a
// private board root, with /dev/oam_atm0 served by the device host and its
// simulated far end: the test plays slot 0 (timers), xdsl_ctrl,
// line_mode_ctrl and test_ctrl through their queues.
#include "oam_task.h"

#include "board_devices.h"
#include "board_kit.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"
#include "task_child.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

using kit::Bytes;

const uint8_t PING_CTRL[3] = {2, 0, 1};
constexpr uint32_t CHANNEL_VPI = 8;
constexpr uint32_t CHANNEL_VCI = 35;
constexpr uint8_t F5_END_TO_END = 5;

Bytes ctrl_of(const kit::RawMsg& msg) { return Bytes(msg.ctrl, msg.ctrl + 3); }

// 238 as test_ctrl builds it: 70 bytes, channel c on VPI 8, VCI 35 + c.
Bytes ping_request(uint32_t timeout_ms, uint32_t cells, uint32_t channels = 1, uint32_t reply_slot = TEST_CTRL)
{
    Bytes body(70, 0);
    put_be32(body.data(), reply_slot);
    put_be32(body.data() + 4, timeout_ms);
    memset(body.data() + 8, 0xFF, 16);
    memcpy(body.data() + 24, "0.9.14", 7);
    put_be32(body.data() + 40, channels);
    for (uint32_t c = 0; c < 2; ++c) {
        uint8_t* d = body.data() + 44 + 13 * c;
        put_be32(d, CHANNEL_VCI + c);
        put_be32(d + 4, CHANNEL_VPI);
        d[8] = F5_END_TO_END;
        put_be32(d + 9, cells);
    }
    return body;
}

struct ChannelResult {
    uint32_t sent, replies, lost, elapsed, min, average, max;
};

ChannelResult channel_result(const kit::RawMsg& result, int c)
{
    const uint8_t* p = result.body.data() + 8 + 32 * c;
    return {get_be32(p), get_be32(p + 4), get_be32(p + 8), get_be32(p + 12), get_be32(p + 16), get_be32(p + 20),
            get_be32(p + 24)};
}

class OamTask : public testing::Test {
protected:
    void start()
    {
        ASSERT_TRUE(devhost.serving());
        task = std::make_unique<kit::TaskChild>(OAM_TASK, nullptr, oam_task, slot0.queue());
        ASSERT_TRUE(task->started()) << task->err();
    }

    void TearDown() override
    {
        if (task) {
            EXPECT_FALSE(task->wait(0)) << "oam_task ended:\n" << task->err();
        }
        task.reset();
    }

    // 258 from xdsl_ctrl: the statistics at the start, and the link.
    void start_statistics(uint8_t requester = LINE_MODE_CTRL)
    {
        kit::send_to_slot(OAM_TASK, MSG_XDSL_STAT_START, {requester, 8, 0, 0, 0, 0}, 1, 0, 8);
        auto statistics = xdsl().read();
        ASSERT_TRUE(statistics);
        EXPECT_EQ(statistics->type, MSG_ATM_STATISTICS);
        auto link = peers.at(requester).read();
        ASSERT_TRUE(link);
        EXPECT_EQ(link->type, MSG_ATM_LINK_STATUS);
        EXPECT_EQ(link->body, (Bytes{0, 0, 0, 1}));
        EXPECT_EQ(ctrl_of(*link), (Bytes{1, 0, 8}));
    }

    void send_ping(const Bytes& body)
    {
        kit::send_to_slot(OAM_TASK, MSG_ATM_PING_REQ, body, PING_CTRL[0], PING_CTRL[1], PING_CTRL[2]);
    }

    // The next 241 or 240 for test_ctrl.
    std::optional<kit::RawMsg> next_report()
    {
        for (;;) {
            auto msg = test().read();
            if (!msg || msg->type == MSG_ATM_PING_PROGRESS || msg->type == MSG_ATM_PING_RESULT)
                return msg;
        }
    }

    // A cell's 241 with status 1 (confirmed), then, when the far end
    // answers, status 2: each names the cell's tag byte and the channel.
    void expect_progress(uint32_t status, uint8_t tag, uint32_t vci = CHANNEL_VCI)
    {
        auto progress = next_report();
        ASSERT_TRUE(progress);
        ASSERT_EQ(progress->type, MSG_ATM_PING_PROGRESS);
        ASSERT_EQ(progress->body.size(), 23u);
        EXPECT_EQ(get_be32(progress->body.data() + 3), status);
        EXPECT_EQ(get_be32(progress->body.data() + 11), tag);
        EXPECT_EQ(get_be32(progress->body.data() + 15), vci);
        EXPECT_EQ(get_be32(progress->body.data() + 19), CHANNEL_VPI);
        EXPECT_EQ(ctrl_of(*progress), Bytes(PING_CTRL, PING_CTRL + 3));
    }

    // The per-cell timer that runs now: the last one started.
    std::optional<kit::TimerRequest> cell_timer(int starts)
    {
        std::optional<kit::TimerRequest> last;
        for (int i = 0; i < starts; ++i)
            last = slot0.next_start();
        return last;
    }

    std::optional<kit::RawMsg> result()
    {
        auto msg = test().wait_for(MSG_ATM_PING_RESULT);
        if (msg) {
            EXPECT_EQ(msg->body.size(), 72u);
            EXPECT_EQ(ctrl_of(*msg), Bytes(PING_CTRL, PING_CTRL + 3));
        }
        return msg;
    }

    kit::SlotQueue& xdsl() { return peers.at(XDSL_CTRL); }
    kit::SlotQueue& lmc() { return peers.at(LINE_MODE_CTRL); }
    kit::SlotQueue& test() { return peers.at(TEST_CTRL); }

    kit::BoardRoot root;
    kit::DevHost devhost;
    kit::Slot0Player slot0;
    kit::SlotQueues peers{XDSL_CTRL, COMMON_CTRL, LINE_MODE_CTRL, TEST_CTRL};
    std::unique_ptr<kit::TaskChild> task;
};

} // namespace

TEST_F(OamTask, StatisticsRequestBeforeTheStartIsOnlyReported)
{
    start();
    kit::send_to_slot(OAM_TASK, MSG_XDSL_STAT_REQ, {});
    EXPECT_TRUE(xdsl().quiet(300));
    EXPECT_NE(task->err().find("Assertion failed (../ppc_base/source/oam: "), std::string::npos) << task->err();
}

// The driver's words reach 264 as the block maps them, after the start's
// reset and with the module's own counts added.
TEST_F(OamTask, StatisticsComeFromTheDriversBlock)
{
    start();
    kit::send_to_slot(OAM_TASK, MSG_XDSL_STAT_START, {5, 8, 0, 0, 0, 0}, 1, 0, 8);
    auto first = xdsl().read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, MSG_ATM_STATISTICS);
    EXPECT_EQ(ctrl_of(*first), (Bytes{1, 0, 8}));
    ASSERT_EQ(first->body.size(), 63u);
    EXPECT_EQ(first->body[0], 3);
    EXPECT_EQ(Bytes(first->body.begin() + 45, first->body.begin() + 54), Bytes(9, 0xFF)) << "unset after the reset";
    ASSERT_TRUE(lmc().wait_for(MSG_ATM_LINK_STATUS));

    devhost.oam_script("stati 80 0000000b");
    devhost.oam_script("stati 88 00000016");
    devhost.oam_script("stati 100 00000021");
    devhost.oam_script("stati 116 00000100");
    devhost.oam_script("stati 120 00000200");
    devhost.oam_script("stati 56 0000000100200001ffffffff");
    kit::send_to_slot(OAM_TASK, MSG_XDSL_STAT_REQ, {});
    auto polled = xdsl().read();
    ASSERT_TRUE(polled);
    const uint8_t* b = polled->body.data();
    EXPECT_EQ(get_be32(b + 1), 0x100u) << "cells of the hook + SAR cells received";
    EXPECT_EQ(get_be32(b + 13), 0x100u);
    EXPECT_EQ(get_be32(b + 21), 0x16u);
    EXPECT_EQ(get_be32(b + 25), 0x21u);
    EXPECT_EQ(get_be32(b + 29), 0x200u);
    EXPECT_EQ(get_be32(b + 37), 0x200u) << "confirmations + SAR cells sent";
    EXPECT_EQ(get_be32(b + 41), 0xbu);
    EXPECT_EQ(Bytes(b + 45, b + 54), (Bytes{1, 0x00, 0x20, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(lmc().quiet(100)) << "the link is reported once";
}

TEST_F(OamTask, StopSendsTheLastStatisticsThenStoppedToTheRequester)
{
    start();
    start_statistics(TEST_CTRL);
    kit::send_to_slot(OAM_TASK, MSG_XDSL_STAT_STOP, {0}, 1, 1, 8);
    EXPECT_TRUE(xdsl().wait_for(MSG_ATM_STATISTICS));
    auto stopped = test().wait_for(MSG_XDSL_STAT_STOPPED);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->body, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(ctrl_of(*stopped), (Bytes{1, 1, 8}));

    kit::send_to_slot(OAM_TASK, MSG_XDSL_STAT_STOP, {0}, 1, 0, 8);
    auto again = lmc().wait_for(MSG_XDSL_STAT_STOPPED);
    ASSERT_TRUE(again) << "not started: line_mode_ctrl gets the answer";
    EXPECT_TRUE(xdsl().quiet(100));

    // Started again after the stop: a new poll process reports the link.
    start_statistics();
}

TEST_F(OamTask, ThreeCellLoopbackWithAnAnsweringFarEnd)
{
    devhost.oam_script("answer 30");
    start();
    start_statistics();
    send_ping(ping_request(1000, 3));
    for (uint8_t tag = 0; tag < 3; ++tag) {
        auto timer = cell_timer(2);
        ASSERT_TRUE(timer);
        EXPECT_EQ(timer->user_id(), 0u);
        EXPECT_EQ(timer->delay_ms, 1000u);
        expect_progress(1, tag);
        expect_progress(2, tag);
        slot0.expire(*timer);
    }
    auto end = result();
    ASSERT_TRUE(end);
    EXPECT_EQ(get_be32(end->body.data()), 0u);
    EXPECT_EQ(get_be32(end->body.data() + 4), 1u);
    ChannelResult r = channel_result(*end, 0);
    EXPECT_EQ(r.sent, 3u);
    EXPECT_EQ(r.replies, 3u);
    EXPECT_EQ(r.lost, 0u);
    // Round trips are taken in whole milliseconds: a reply can show 1 ms
    // short of the far end's delay.
    EXPECT_GE(r.min, 29000u);
    EXPECT_LE(r.min, r.average);
    EXPECT_LE(r.average, r.max);
    EXPECT_LT(r.max, 1000000u);
    EXPECT_GE(r.elapsed, 3 * 29000u);

    // The cells on the line: F5 end-to-end on 8/35, tags 0, 1, 2, the ids of
    // the request, the fill, and a CRC-10.
    std::vector<std::string> sent = kit::lines_of(devhost.oam_sent());
    ASSERT_EQ(sent.size(), 3u);
    for (uint8_t tag = 0; tag < 3; ++tag) {
        Bytes cell{0x00, 0x80, 0x02, 0x3a, 0x18, 0x01, 0x00, 0x00, 0x00, tag};
        cell.insert(cell.end(), 16, 0xFF);
        const char source[16] = "0.9.14";
        cell.insert(cell.end(), source, source + 16);
        cell.insert(cell.end(), 8, 0x6A);
        EXPECT_EQ(sent[tag].substr(0, 2 * cell.size()), kit::hex_text(cell));
        EXPECT_NE(sent[tag].substr(2 * cell.size()), "0000") << "CRC-10 filled by the driver";
    }
}

// Cells confirmed but never answered: each still gets its full time-out.
TEST_F(OamTask, UnansweredCellsAreLost)
{
    devhost.oam_script("silent");
    start();
    start_statistics();
    send_ping(ping_request(500, 2));
    for (uint8_t tag = 0; tag < 2; ++tag) {
        auto timer = cell_timer(2);
        ASSERT_TRUE(timer);
        expect_progress(1, tag);
        slot0.expire(*timer);
    }
    auto end = result();
    ASSERT_TRUE(end);
    EXPECT_EQ(get_be32(end->body.data()), 0u);
    ChannelResult r = channel_result(*end, 0);
    EXPECT_EQ(r.sent, 2u);
    EXPECT_EQ(r.replies, 0u);
    EXPECT_EQ(r.lost, 2u);
    EXPECT_EQ(r.min + r.average + r.max, 0u);
}

TEST_F(OamTask, CellTheDriverNeverConfirmsEndsTheLoopback)
{
    devhost.oam_script("confirm off");
    start();
    start_statistics();
    send_ping(ping_request(500, 3));
    auto timer = cell_timer(1);
    ASSERT_TRUE(timer);
    slot0.expire(*timer);
    auto end = result();
    ASSERT_TRUE(end);
    EXPECT_EQ(get_be32(end->body.data()), 1u);
    EXPECT_EQ(channel_result(*end, 0).sent, 0u);
}

// An endless loopback runs until the stop with its own tCtrl; a stop with
// another is only reported.
TEST_F(OamTask, StopEndsAnEndlessLoopback)
{
    start();
    start_statistics();
    send_ping(ping_request(1000, 0));
    expect_progress(1, 0);
    expect_progress(2, 0);
    kit::send_to_slot(OAM_TASK, MSG_ATM_PING_STOP, {0, 0, 0, 0}, 2, 0, 2);
    kit::send_to_slot(OAM_TASK, MSG_ATM_PING_STOP, {0, 0, 0, 0}, PING_CTRL[0], PING_CTRL[1], PING_CTRL[2]);
    auto end = result();
    ASSERT_TRUE(end);
    EXPECT_EQ(get_be32(end->body.data()), 2u);
    ChannelResult r = channel_result(*end, 0);
    EXPECT_EQ(r.sent, 1u);
    EXPECT_EQ(r.replies, 1u);
}

// A quick reply and a slow one: the minimum and maximum are theirs.
TEST_F(OamTask, MinimumAndMaximumAreTheQuickAndTheSlowReply)
{
    devhost.oam_script("answer 0");
    start();
    start_statistics();
    send_ping(ping_request(1000, 2));
    auto timer = cell_timer(2);
    ASSERT_TRUE(timer);
    expect_progress(1, 0);
    expect_progress(2, 0);
    devhost.oam_script("answer 200");
    slot0.expire(*timer);
    timer = cell_timer(2);
    ASSERT_TRUE(timer);
    expect_progress(1, 1);
    expect_progress(2, 1);
    slot0.expire(*timer);
    auto end = result();
    ASSERT_TRUE(end);
    ChannelResult r = channel_result(*end, 0);
    EXPECT_EQ(r.replies, 2u);
    // Round trips are taken in whole milliseconds: a reply can show 1 ms
    // short of its delay.
    EXPECT_LT(r.min, 199000u);
    EXPECT_LE(r.min, r.average);
    EXPECT_LE(r.average, r.max);
    EXPECT_GE(r.max, 199000u);
}

TEST_F(OamTask, TwoChannelsRunSideBySide)
{
    start();
    start_statistics();
    send_ping(ping_request(1000, 1, 2));
    auto end_of = [&](int reports) {
        int progress = 0;
        for (int i = 0; i < reports; ++i) {
            auto report = next_report();
            if (report && report->type == MSG_ATM_PING_PROGRESS)
                ++progress;
        }
        return progress;
    };
    EXPECT_EQ(end_of(4), 4) << "both channels' cells confirmed and answered";
    std::vector<kit::TimerRequest> timers;
    while (auto timer = slot0.next_start(300))
        timers.push_back(*timer);
    ASSERT_EQ(timers.size(), 4u);
    for (const kit::TimerRequest& t : {timers[2], timers[3]})
        slot0.expire(t);
    auto end = result();
    ASSERT_TRUE(end);
    EXPECT_EQ(get_be32(end->body.data()), 0u);
    EXPECT_EQ(get_be32(end->body.data() + 4), 2u);
    EXPECT_EQ(channel_result(*end, 0).replies, 1u);
    EXPECT_EQ(channel_result(*end, 1).replies, 1u);
}

TEST_F(OamTask, FarEndLoopbackRequestIsSentBack)
{
    start();
    start_statistics();
    Bytes request{0x00, 0x10, 0x02, 0x0a, 0x18, 0x01, 0x11, 0x22, 0x33, 0x44};
    request.resize(52, 0x5A);
    devhost.oam_script("inject " + kit::hex_text(request));
    ASSERT_TRUE(kit::eventually([&] { return !devhost.oam_sent().empty(); }, 5000));
    std::string reply = kit::lines_of(devhost.oam_sent()).at(0);
    Bytes expected = request;
    expected[5] = 0;
    EXPECT_EQ(reply.substr(0, 2 * 50), kit::hex_text(Bytes(expected.begin(), expected.begin() + 50)))
        << "same header, indication 0";
    EXPECT_TRUE(test().quiet(100));
}

// A burst of far-end requests within one send confirmation: the driver's
// queue takes eight answers, the rest wait in oam_task and follow as the
// confirmations come; every request is answered, in order, and the task
// goes on.
TEST_F(OamTask, BurstOfFarEndRequestsIsAnsweredInFull)
{
    devhost.oam_script("confirm 50");
    start();
    start_statistics();
    Bytes request{0x00, 0x10, 0x02, 0x0a, 0x18, 0x01, 0x11, 0x22, 0x33, 0x44};
    request.resize(52, 0x5A);
    devhost.oam_script("inject " + kit::hex_text(request) + " 12");
    ASSERT_TRUE(kit::eventually([&] { return kit::lines_of(devhost.oam_sent()).size() >= 12; }, 10000))
        << devhost.oam_sent();
    Bytes expected = request;
    expected[5] = 0;
    for (const std::string& reply : kit::lines_of(devhost.oam_sent()))
        EXPECT_EQ(reply.substr(0, 2 * 50), kit::hex_text(Bytes(expected.begin(), expected.begin() + 50)));
    EXPECT_EQ(kit::lines_of(devhost.oam_sent()).size(), 12u);

    // A loopback ping after the burst runs as ever.
    send_ping(ping_request(1000, 1));
    expect_progress(1, 0);
    expect_progress(2, 0);
}

// Every 238 that is not run gets its 240 with cause 3, so that its test
// ends; only a request that names no task to answer goes unanswered.
struct RefusedCase : kit::NamedRow {
    bool started;
    Bytes request;
};

Bytes cut_to(Bytes body, size_t len)
{
    body.resize(len);
    return body;
}

Bytes with_channels(uint32_t channels)
{
    Bytes body = ping_request(1000, 1);
    put_be32(body.data() + 40, channels);
    return body;
}

const RefusedCase refused_cases[] = {
    {"PerCellTimeOutOfZero", true, ping_request(0, 1)},
    {"NoChannel", true, with_channels(0)},
    {"ThreeChannels", true, with_channels(3)},
    {"ChannelsBeyondTheBody", true, cut_to(ping_request(1000, 1, 2), 60)},
    {"BeforeTheStart", false, ping_request(1000, 1)},
};

class RefusedPing : public OamTask, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPing, IsAnsweredWithCause3)
{
    start();
    if (GetParam().started)
        start_statistics();
    send_ping(GetParam().request);
    auto end = result();
    ASSERT_TRUE(end);
    EXPECT_EQ(get_be32(end->body.data()), 3u);
    EXPECT_TRUE(devhost.oam_sent().empty());
    EXPECT_FALSE(slot0.next_start(100)) << "no timer runs";
}

INSTANTIATE_TEST_SUITE_P(Requests, RefusedPing, testing::ValuesIn(refused_cases), kit::RowName());

TEST_F(OamTask, SecondLoopbackWhileOneRunsIsRefusedAndTheFirstGoesOn)
{
    start();
    start_statistics();
    send_ping(ping_request(1000, 1));
    expect_progress(1, 0);
    expect_progress(2, 0);
    kit::send_to_slot(OAM_TASK, MSG_ATM_PING_REQ, ping_request(1000, 1), 2, 1, 3);
    auto refused = next_report();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, MSG_ATM_PING_RESULT);
    EXPECT_EQ(ctrl_of(*refused), (Bytes{2, 1, 3}));
    EXPECT_EQ(get_be32(refused->body.data()), 3u);
    auto timer = cell_timer(2);
    ASSERT_TRUE(timer);
    slot0.expire(*timer);
    auto end = result();
    ASSERT_TRUE(end);
    EXPECT_EQ(get_be32(end->body.data()), 0u);
}

TEST_F(OamTask, ReplySlotOutsideTheTasksIsNeverWrittenTo)
{
    start();
    start_statistics();
    send_ping(ping_request(1000, 1, 1, MODEMD));
    send_ping(ping_request(1000, 1, 1, 200));
    EXPECT_FALSE(slot0.next_start(300));
    EXPECT_TRUE(devhost.oam_sent().empty());
}

// The line mode going down while a loopback runs: its test gets a 240
// with cause 3 rather than nothing, which would leave it running for ever.
TEST_F(OamTask, StopOfTheStatisticsEndsARunningLoopback)
{
    start();
    start_statistics();
    send_ping(ping_request(1000, 0));
    expect_progress(1, 0);
    kit::send_to_slot(OAM_TASK, MSG_XDSL_STAT_STOP, {0}, 1, 0, 8);
    auto end = result();
    ASSERT_TRUE(end);
    EXPECT_EQ(get_be32(end->body.data()), 3u);
    EXPECT_TRUE(lmc().wait_for(MSG_XDSL_STAT_STOPPED));
}

// Replies from the far end whose correlation tag names no channel of the
// running loopback: reported and left alone, the loopback goes on.
TEST_F(OamTask, ReplyNamingAnotherChannelIsLeftAlone)
{
    devhost.oam_script("silent");
    start();
    start_statistics();
    send_ping(ping_request(1000, 1));
    auto timer = cell_timer(2);
    ASSERT_TRUE(timer);
    expect_progress(1, 0);
    for (uint8_t channel : {1, 7, 255}) {
        Bytes reply{0x00, 0x80, 0x02, 0x3a, 0x18, 0x00, 0x00, 0x00, channel, 0x00};
        reply.resize(52, 0);
        devhost.oam_script("inject " + kit::hex_text(reply));
    }
    EXPECT_TRUE(kit::eventually(
        [&] {
            std::string err = task->err();
            size_t n = 0;
            for (size_t at = err.find("Assertion failed (../ppc_base/source/oam: "); at != std::string::npos;
                 at = err.find("Assertion failed (../ppc_base/source/oam: ", at + 1))
                ++n;
            return n >= 3;
        },
        5000))
        << task->err();
    slot0.expire(*timer);
    auto end = result();
    ASSERT_TRUE(end);
    EXPECT_EQ(get_be32(end->body.data()), 0u);
    EXPECT_EQ(channel_result(*end, 0).replies, 0u);
}
