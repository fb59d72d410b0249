// The MDI test: test_ctrl asks line_mode_ctrl (played here) for the MDI
// capture, takes the worker's 171s through its queue, passes them on with
// running totals and sums the test up at its stop.
#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"

#include <cstring>

using kit::Bytes;
using tc::StartBody;

namespace {

constexpr uint8_t TYPE_MDI = 18;
constexpr uint8_t LM = 1;
constexpr uint8_t TID = 3;

StartBody mdi_start(uint8_t mode, uint16_t search_s, kit::Ipv4 group, uint16_t port, uint8_t id_loss)
{
    StartBody body(TYPE_MDI);
    body.byte(1, mode).le16(2, search_s).address(4, group).le16(8, port).byte(10, id_loss);
    return body;
}

// One interval's figures as the capture worker reports them.
struct Interval {
    uint32_t ip_rate;
    uint32_t df_term;
    uint32_t media_total;
    uint16_t packets;
    uint8_t loss_counted;
    uint16_t lost;
    uint16_t cc_errors;
};

// The worker's 171 body: big-endian, the totals' places left zero.
Bytes worker_result(const Interval& in)
{
    Bytes b(185, 0);
    b[0] = 1;
    const uint8_t group[4] = {3, 2, 1, 239};
    memcpy(b.data() + 2, group, 4);
    put_be16(b.data() + 6, 5000);
    put_be32(b.data() + 8, in.ip_rate);
    put_be32(b.data() + 12, in.df_term);
    put_be32(b.data() + 16, in.media_total);
    put_be16(b.data() + 20, in.packets);
    b[26] = in.loss_counted;
    put_be16(b.data() + 27, in.lost);
    put_be16(b.data() + 33, in.cc_errors);
    b[39] = 2;
    const uint8_t pids[4] = {0x00, 0x01, 0x11, 0x01}; // 0x100, 0x111, low byte first
    memcpy(b.data() + 40, pids, 4);
    memcpy(b.data() + 72, "PMT H264", 8);
    memcpy(b.data() + 136, "ETH/IP/UDP/TS", 13);
    b[184] = 1;
    return b;
}

// The same result as the controller gets it, with these totals.
Bytes controller_result(const Interval& in, uint32_t packets, uint32_t lost, uint32_t cc_errors)
{
    Bytes b = worker_result(in);
    put_le16(b.data() + 6, 5000);
    put_le32(b.data() + 8, in.ip_rate);
    put_le32(b.data() + 12, in.df_term);
    put_le32(b.data() + 16, in.media_total);
    put_le16(b.data() + 20, in.packets);
    put_le32(b.data() + 22, packets);
    put_le16(b.data() + 27, in.lost);
    put_le32(b.data() + 29, lost);
    put_le16(b.data() + 33, in.cc_errors);
    put_le32(b.data() + 35, cc_errors);
    return b;
}

Bytes ctrl_of(const kit::RawMsg& msg) { return Bytes(msg.ctrl, msg.ctrl + 3); }

class MdiTest : public tc::TestCtrlTask {
protected:
    // A manual test on 239.1.2.3 port 5000, asked of line_mode_ctrl.
    void start_manual()
    {
        start();
        Bytes body = mdi_start(1, 7, {239, 1, 2, 3}, 5000, 1).bytes;
        send(MSG_TEST_START, body, LM, TID);
        EXPECT_EQ(common.read()->body, body);
        auto request = line_mode.read();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->type, MSG_MDI_START);
        EXPECT_EQ(ctrl_of(*request), (Bytes{2, LM, TID}));
        EXPECT_EQ(request->body, (Bytes{1, 0, 7, 3, 2, 1, 239, 0x13, 0x88, 1}));
    }

    // A worker's result passed on to the controller, with the 2-second
    // supervision started again.
    void pass_result(const Interval& in, uint32_t packets, uint32_t lost, uint32_t cc_errors)
    {
        send(MSG_MDI_RESULT, worker_result(in), LM, TID);
        auto shown = drv.read();
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->type, MSG_MDI_RESULT);
        EXPECT_EQ(ctrl_of(*shown), (Bytes{2, LM, TID}));
        EXPECT_EQ(shown->body, controller_result(in, packets, lost, cc_errors));
        auto timer = timer_of_kind(TIMER_KIND_MDI);
        ASSERT_TRUE(timer);
        EXPECT_EQ(timer->delay_ms, 2000u);
        last_timer = *timer;
    }

    void expect_stop_request()
    {
        auto stop = line_mode.read();
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop->type, MSG_MDI_STOP);
        EXPECT_EQ(ctrl_of(*stop), (Bytes{2, LM, TID}));
        EXPECT_TRUE(stop->body.empty());
    }

    void send_text_stop()
    {
        kit::send_to_slot(TEST_CTRL, MSG_TEXT_COMMAND, tc::text_command({"TC-test-stop", "1", "3"}));
    }

    kit::SlotQueue line_mode{LINE_MODE_CTRL};
    kit::TimerRequest last_timer;
};

uint32_t le32_at(const Bytes& b, size_t offset) { return get_le32(b.data() + offset); }

} // namespace

// The rounding of the delay factor and loss ratio, the running totals in
// each forwarded result, and the minima, maxima and means of the summary.
TEST_F(MdiTest, ResultsAccumulateIntoTheSummary)
{
    start_manual();
    // 5000 x 1000 / 2,000,000 = 2.5 -> 3 us; 1 lost of 2000 = 0.5 -> 1 per mille.
    pass_result({1000, 5000, 2000000, 1999, 1, 1, 2}, 1999, 1, 2);
    // 8 x 1000 / 2000 = 4 us; nothing lost.
    pass_result({3001, 8, 2000, 100, 1, 0, 0}, 2099, 1, 2);

    send(MSG_TEST_STOP, {}, LM, TID);
    expect_stop_request();
    auto summary = drv.read();
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->type, MSG_MDI_SUMMARY);
    EXPECT_EQ(ctrl_of(*summary), (Bytes{2, LM, TID}));
    const Bytes& s = summary->body;
    ASSERT_EQ(s.size(), 217u);
    EXPECT_EQ(le32_at(s, 0), 2u);
    EXPECT_EQ(Bytes(s.begin() + 4, s.begin() + 8), (Bytes{3, 2, 1, 239}));
    EXPECT_EQ(get_le16(s.data() + 8), 5000);
    EXPECT_EQ(le32_at(s, 10), 1000u);
    EXPECT_EQ(le32_at(s, 14), 3001u);
    EXPECT_EQ(le32_at(s, 18), 2001u) << "(4001 + 1) / 2";
    EXPECT_EQ(s[22], 1);
    EXPECT_EQ(le32_at(s, 23), 2099u);
    EXPECT_EQ(le32_at(s, 27), 1u);
    EXPECT_EQ(le32_at(s, 31), 2u);
    EXPECT_EQ(le32_at(s, 35), 3u);
    EXPECT_EQ(le32_at(s, 39), 4u);
    EXPECT_EQ(le32_at(s, 43), 4u) << "(3 + 4 + 1) / 2";
    EXPECT_EQ(le32_at(s, 47), 0u);
    EXPECT_EQ(le32_at(s, 51), 1u);
    EXPECT_EQ(le32_at(s, 55), 0u);
    EXPECT_EQ(le32_at(s, 59), 1u);
    EXPECT_EQ(le32_at(s, 63), 0u);
    EXPECT_EQ(le32_at(s, 67), 2u);
    Bytes last = worker_result({});
    EXPECT_EQ(s[71], 2);
    EXPECT_EQ(Bytes(s.begin() + 72, s.begin() + 216), Bytes(last.begin() + 40, last.begin() + 184));
    EXPECT_EQ(s[216], 1);

    auto shown = expect_result({0, 6, 1, 0, 0, 0});
    ASSERT_TRUE(shown);
    EXPECT_EQ(result(common)->body, shown->body);
    EXPECT_TRUE(line_mode.quiet(200));
}

// After a reset the totals start again from 0, and results that never
// counted losses leave the loss minima at their reset value. A media total
// of 0 gives a delay factor of 0.
TEST_F(MdiTest, ResetStartsTheStatisticsAgain)
{
    start_manual();
    pass_result({1000, 5000, 2000000, 1999, 1, 1, 2}, 1999, 1, 2);
    send(MSG_MDI_RESET, Bytes(4, 0), LM, TID);
    pass_result({500, 7, 0, 0, 0, 0, 0}, 0, 0, 0);
    pass_result({700, 30, 10000, 10, 0, 0, 0}, 10, 0, 0);

    send(MSG_TEST_STOP, {}, LM, TID);
    expect_stop_request();
    auto summary = drv.wait_for(MSG_MDI_SUMMARY);
    ASSERT_TRUE(summary);
    const Bytes& s = summary->body;
    EXPECT_EQ(le32_at(s, 0), 2u);
    EXPECT_EQ(le32_at(s, 10), 500u);
    EXPECT_EQ(le32_at(s, 14), 700u);
    EXPECT_EQ(le32_at(s, 18), 600u);
    EXPECT_EQ(s[22], 0);
    EXPECT_EQ(le32_at(s, 23), 10u);
    EXPECT_EQ(le32_at(s, 35), 0u) << "no media: delay factor 0";
    EXPECT_EQ(le32_at(s, 39), 3u);
    EXPECT_EQ(le32_at(s, 43), 2u) << "(0 + 3 + 1) / 2";
    EXPECT_EQ(le32_at(s, 47), 0xFFFFFFFFu);
    EXPECT_EQ(le32_at(s, 51), 0u);
    EXPECT_EQ(le32_at(s, 55), 0xFFFFFFFFu);
    EXPECT_EQ(le32_at(s, 59), 0u);
    EXPECT_EQ(le32_at(s, 63), 0u);
    EXPECT_EQ(le32_at(s, 67), 0u);
    EXPECT_EQ(tc::head6(*result(drv)), (Bytes{0, 6, 1, 0, 0, 0}));
}

// Silence after a result gives the controller one no-result 171; the test
// goes on, and the next result starts the supervision again.
TEST_F(MdiTest, SilenceGivesOneNoResultAndTheTestGoesOn)
{
    start_manual();
    pass_result({1000, 5000, 2000000, 1999, 1, 1, 2}, 1999, 1, 2);
    slot0.expire(last_timer);
    auto none = drv.read();
    ASSERT_TRUE(none);
    ASSERT_EQ(none->type, MSG_MDI_RESULT);
    EXPECT_EQ(ctrl_of(*none), (Bytes{2, LM, TID}));
    Bytes expected(185, 0);
    expected[1] = 1;
    EXPECT_EQ(none->body, expected);
    EXPECT_FALSE(slot0.next_start(200)) << "no timer until the next result";

    pass_result({1000, 5000, 2000000, 1, 1, 0, 0}, 2000, 1, 2);
    send_text_stop();
    expect_stop_request();
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type, MSG_TEST_RESULT) << "a text stop gives no summary";
    EXPECT_EQ(tc::head6(*shown), (Bytes{1, 6, 1, 0, 0, 0}));
}

// A stop before any result: 170 and the result, but no summary.
TEST_F(MdiTest, StopBeforeAnyResultGivesNoSummary)
{
    start_manual();
    EXPECT_FALSE(slot0.next_start(200)) << "no supervision before the first result";
    send(MSG_TEST_STOP, {}, LM, TID);
    expect_stop_request();
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type, MSG_TEST_RESULT);
    EXPECT_EQ(tc::head6(*shown), (Bytes{0, 6, 1, 0, 0, 0}));
}

// The worker found no stream and has ended: the test ends with 82 and
// nothing more goes to line_mode_ctrl.
TEST_F(MdiTest, NoStreamEndsTheTest)
{
    start_manual();
    Bytes none(185, 0);
    send(MSG_MDI_RESULT, none, LM, TID);
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type, MSG_TEST_RESULT);
    EXPECT_EQ(tc::head6(*shown), (Bytes{0, 82, 1, 0, 0, 0}));
    EXPECT_EQ(result(common)->body, shown->body);
    EXPECT_TRUE(line_mode.quiet(200));

    send(MSG_MDI_RESULT, worker_result({1, 1, 1, 1, 0, 0, 0}), LM, TID);
    EXPECT_TRUE(drv.quiet(200)) << "the record is gone";
}

struct ConfigCase : kit::NamedRow {
    uint8_t mode;
    uint16_t search_s;
    kit::Ipv4 group;
    uint16_t port;
    bool accepted;
};

const ConfigCase config_cases[] = {
    {"ManualWithoutGroup", 1, 5, {0, 0, 0, 0}, 5000, false},
    {"ManualWithoutPort", 1, 5, {239, 1, 2, 3}, 0, false},
    {"ManualWithoutSearchTime", 1, 0, {239, 1, 2, 3}, 5000, true},
    {"AutoWithoutSearchTime", 0, 0, {0, 0, 0, 0}, 0, false},
    {"AutoWithSearchTime", 0, 1, {0, 0, 0, 0}, 0, true},
};

class MdiConfig : public MdiTest, public testing::WithParamInterface<ConfigCase> {};

// A configuration that the capture cannot use ends the test at once with
// 81; nothing goes to line_mode_ctrl.
TEST_P(MdiConfig, BadConfigurationIsRefusedAtTheStart)
{
    const ConfigCase& c = GetParam();
    start();
    send(MSG_TEST_START, mdi_start(c.mode, c.search_s, c.group, c.port, 0).bytes, 0, 2);
    if (c.accepted) {
        auto request = line_mode.read();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->type, MSG_MDI_START);
        EXPECT_EQ(get_be16(request->body.data() + 1), c.search_s);
        EXPECT_TRUE(drv.quiet(200));
        return;
    }
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type, MSG_TEST_RESULT);
    EXPECT_EQ(tc::head6(*shown), (Bytes{0, 81, 1, 0, 0, 0}));
    EXPECT_TRUE(line_mode.quiet(200));
    EXPECT_FALSE(slot0.next_start(0));
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, MdiConfig, testing::ValuesIn(config_cases), kit::RowName());
