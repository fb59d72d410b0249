// The traceroute test through real processes: the traceroute stand-in
// reports its target and hops; the hops reach the controller's queue.
#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"

using kit::Bytes;

namespace {

class Traceroute : public tc::TestCtrlTask {};

struct ArgvCase : kit::NamedRow {
    tc::StartBody start;
    const char* argv;
    uint32_t supervision_ms;
};

// The first supervision is the wait in whole seconds + 15 s + 60 s for the start: 5000 ms gives 5
// + 15 + 60 = 80 s, and 750 ms gives 0 + 15 + 60 = 75 s. A named host goes to the command line as
// text, not as an address.
const ArgvCase argv_cases[] = {
    {"AddressHost", tc::traceroute_start(30, 3, 5000), "traceroute -m 30 -q 3 -w 5.000 -I 192.0.2.1 -a 1 -b 6", 80000},
    {"NamedHost", tc::traceroute_start(12, 1, 750).host_text("gateway.example"),
     "traceroute -m 12 -q 1 -w 0.750 -I gateway.example -a 1 -b 6", 75000},
};

class TracerouteArgv : public Traceroute, public testing::WithParamInterface<ArgvCase> {};

} // namespace

TEST_P(TracerouteArgv, CommandLineAndSupervisionTime)
{
    const ArgvCase& c = GetParam();
    start();
    send(MSG_TEST_START, c.start.bytes, 1, 6);
    // The supervision timer is requested before the program is started, so it is the first request
    // in the slot.
    auto supervision = slot0.next_start();
    ASSERT_TRUE(supervision);
    EXPECT_EQ(supervision->delay_ms, c.supervision_ms);
    EXPECT_EQ(supervision->user_id(), tc::timer_user_id(2, 1, 6));
    auto run = standins.wait_for_run("traceroute");
    ASSERT_TRUE(run);
    EXPECT_EQ(kit::joined(run->argv), c.argv);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, TracerouteArgv, testing::ValuesIn(argv_cases), kit::RowName());

TEST_F(Traceroute, HopsGoToTheControllerLittleEndianAndTheResultToBoth)
{
    // The star stands for a hop that did not answer; the last hop is the target, which makes the
    // test succeed.
    standins.set("traceroute", "HOPS", "10.0.0.1,*,192.0.2.1");
    start();
    send(MSG_TEST_START, tc::traceroute_start(30, 3, 5000).bytes, 0, 1);
    EXPECT_EQ(common.read()->type, MSG_TEST_START);
    // The hops must come one after another, with no other message between them: a target report
    // passed on by mistake would fail the type check.
    for (uint16_t hop = 1; hop <= 3; ++hop) {
        auto forwarded = drv.read();
        ASSERT_TRUE(forwarded);
        ASSERT_EQ(forwarded->type, MSG_TRACEROUTE_HOP);
        ASSERT_EQ(forwarded->body.size(), 65u);
        EXPECT_EQ(Bytes(forwarded->ctrl, forwarded->ctrl + 3), (Bytes{2, 0, 1}));
        EXPECT_EQ(get_le16(forwarded->body.data() + 2), hop);
        // Hop 2 is the star, so its fields at 4 and 61 are 0 and the one at 63 is 3. Each value
        // fits one byte, so a field left big-endian would read as 768 instead of 3.
        bool answered = hop != 2;
        EXPECT_EQ(get_le16(forwarded->body.data() + 4), answered ? 3 : 0);
        EXPECT_EQ(get_le16(forwarded->body.data() + 61), answered ? 15 : 0);
        EXPECT_EQ(get_le16(forwarded->body.data() + 63), answered ? 0 : 3);
    }
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->type, MSG_TEST_RESULT) << "the target and end reports stay with test_ctrl";
    // The body opens with ok 1 and the preset code 11, which success leaves unchanged.
    EXPECT_EQ(shown->body, (Bytes{1, 11, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(common.read()->body, shown->body);
}

namespace {

struct EndCase : kit::NamedRow {
    const char* host_text; // nullptr: the address 192.0.2.1
    const char* target;
    const char* hops;
    uint8_t ok;
    uint8_t result;
};

const EndCase end_cases[] = {
    {"TargetReached", nullptr, nullptr, "10.0.0.1,192.0.2.1", 1, 11},
    {"NoHopMatched", nullptr, nullptr, "10.0.0.1,*", 0, 18},
    {"NoHopAtAll", nullptr, nullptr, "", 0, 11},
    {"NamedTargetReached", "gateway.example", "198.51.100.7", "10.0.0.1,198.51.100.7", 1, 11},
    {"NamedTargetNotReached", "gateway.example", "198.51.100.7", "10.0.0.1,192.0.2.1", 0, 18},
};

class TracerouteEnd : public Traceroute, public testing::WithParamInterface<EndCase> {};

} // namespace

TEST_P(TracerouteEnd, HopsDecideTheResult)
{
    const EndCase& c = GetParam();
    standins.set("traceroute", "HOPS", c.hops);
    if (c.target)
        standins.set("traceroute", "TARGET", c.target);
    start();
    tc::StartBody body = tc::traceroute_start(30, 3, 5000);
    if (c.host_text)
        body.host_text(c.host_text);
    send(MSG_TEST_START, body.bytes, 0, 1);
    auto counted = result(common);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->body[0], c.ok);
    EXPECT_EQ(counted->body[1], c.result);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, TracerouteEnd, testing::ValuesIn(end_cases), kit::RowName());

// After the first hop the supervision is the wait time + 15 s; its expiry
// ends the test as a time-out, by SIGTERM.
TEST_F(Traceroute, SupervisionExpiryStopsTheProgram)
{
    standins.set("traceroute", "HOPS", "10.0.0.1,10.0.0.2");
    // The long pace keeps the program running after its first hop, so only the expiry sent below
    // can end the test.
    standins.set("traceroute", "PACE_MS", "60000");
    start();
    send(MSG_TEST_START, tc::traceroute_start(30, 3, 5000).bytes, 0, 1);
    ASSERT_TRUE(drv.wait_for(MSG_TRACEROUTE_HOP));
    std::optional<kit::TimerRequest> after_hop;
    // Each of the three reports or steps requests a timer anew; the last request is the one in
    // force when the expiry is sent.
    for (int request = 0; request < 3; ++request) // start, target, hop
        after_hop = slot0.next_start();
    ASSERT_TRUE(after_hop);
    // The wait of 5 s + 15 s, without the 60 s that only the start adds.
    EXPECT_EQ(after_hop->delay_ms, 20000u);
    slot0.expire(*after_hop);
    // The expiry does not finish the test by itself: the program gets its stop signal, and a
    // watchdog of 10 s covers the case that it stays.
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(watchdog->delay_ms, 10000u);
    // Code 12 is the time-out, set before the stop and kept through the program's exit. The two
    // ones say that the program has ended and that its wait status was taken.
    expect_result({0, 12, 1, 1, 0, 0});
}

TEST_F(Traceroute, StopInTheMiddle)
{
    standins.set("traceroute", "HOPS", "10.0.0.1,10.0.0.2");
    standins.set("traceroute", "PACE_MS", "60000");
    start();
    send(MSG_TEST_START, tc::traceroute_start(30, 3, 5000).bytes, 1, 0);
    ASSERT_TRUE(drv.wait_for(MSG_TRACEROUTE_HOP));
    // The stop comes after a hop that is not the target, yet the result is 6 and not 18: hops are
    // judged only when the program reports its own end.
    send(MSG_TEST_STOP, {}, 1, 0);
    auto shown = expect_result({0, 6, 1, 1, 0, 0});
    ASSERT_TRUE(shown);
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{2, 1, 0}));
    // This queue holds the start and then the same single result that the controller got.
    EXPECT_EQ(common.read()->type, MSG_TEST_START);
    EXPECT_EQ(common.read()->body, shown->body);
}
