// The IP-TV channel scan through real processes: the player stand-in owns
// slot 10, takes the channel list and answers each zap with the zap time the
// test scripts; the test plays slot 0, so a channel's dwell runs out when
// the test says so.
#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"

#include <csignal>
#include <cstdio>

using kit::Bytes;
using tc::StartBody;

namespace {

constexpr uint8_t TYPE_IP_TV_SCAN = 17;

struct Channel {
    uint8_t number;
    kit::Ipv4 group;
    uint16_t port;
};

StartBody scan_start(const std::vector<Channel>& channels, uint8_t dwell_s, uint8_t count_field)
{
    StartBody body(TYPE_IP_TV_SCAN);
    body.byte(1, count_field).byte(2, 2).byte(3, dwell_s);
    for (size_t i = 0; i < channels.size() && 4 + 7 * i + 7 <= body.bytes.size(); ++i) {
        size_t at = 4 + 7 * i;
        body.byte(at, channels[i].number).address(at + 1, channels[i].group).le16(at + 5, channels[i].port);
    }
    return body;
}

StartBody scan_start(const std::vector<Channel>& channels, uint8_t dwell_s)
{
    return scan_start(channels, dwell_s, uint8_t(channels.size()));
}

const std::vector<Channel> three = {{11, {239, 0, 0, 1}, 5001}, {12, {239, 0, 0, 2}, 5002}, {13, {239, 0, 0, 3}, 5003}};

// One line of the player's log for a 166 that names the channel.
std::string channel_line(const std::string& text)
{
    Bytes body(text.begin(), text.end());
    body.resize(80, 0);
    return "166 2.0.1 " + kit::hex_text(body) + "\n";
}

Bytes zap_result(uint8_t number, uint8_t ok, uint16_t ms)
{
    Bytes b = {number, ok, 0, 0};
    put_le16(b.data() + 2, ms);
    return b;
}

class IpTvScan : public tc::PlayerTask {
protected:
    void expect_next(uint16_t type, const Bytes& body)
    {
        auto msg = drv.read();
        ASSERT_TRUE(msg) << "no message " << type;
        EXPECT_EQ(msg->type, type);
        EXPECT_EQ(Bytes(msg->ctrl, msg->ctrl + 3), (Bytes{2, 0, 1}));
        EXPECT_EQ(msg->body, body) << "message " << type;
    }
};

struct RefusedCase : kit::NamedRow {
    StartBody start;
};

std::vector<Channel> channels(size_t n)
{
    std::vector<Channel> list;
    for (size_t i = 0; i < n; ++i)
        list.push_back({uint8_t(i + 1), {239, 0, 0, uint8_t(i + 1)}, uint16_t(5000 + i)});
    return list;
}

const RefusedCase refused_cases[] = {
    {"NoChannel", scan_start({}, 4)},
    {"MoreChannelsThanTheParametersHold", scan_start(channels(30), 4, 31)},
    {"ChannelWithoutAddress", scan_start({{1, {0, 0, 0, 0}, 5000}}, 4)},
    {"ChannelWithoutPort", scan_start({{1, {239, 0, 0, 1}, 5000}, {2, {239, 0, 0, 2}, 0}}, 4)},
    {"DwellOfZeroSeconds", scan_start(channels(2), 0)},
};

class IpTvScanRefused : public IpTvScan, public testing::WithParamInterface<RefusedCase> {};

} // namespace

TEST_P(IpTvScanRefused, EndsAtOnceWithConfigError)
{
    start();
    send(MSG_TEST_START, GetParam().start.bytes, 0, 1);
    expect_result({0, 81, 1, 0, 0, 0});
    EXPECT_TRUE(standins.runs().empty());
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, IpTvScanRefused, testing::ValuesIn(refused_cases), kit::RowName());

// The first channel answers in 120 ms, the second never (its dwell runs
// out), the third in 80 ms: a result for each channel, and the statistics
// of the two that answered.
TEST_F(IpTvScan, ThreeChannelsWithOneTimeOut)
{
    standins.set("vlc", "ZAP", "120,-,80");
    start();
    send(MSG_TEST_START, scan_start(three, 4).bytes, 0, 1);
    auto start_timer = slot0.next_start();
    ASSERT_TRUE(start_timer);
    EXPECT_EQ(start_timer->user_id(), tc::timer_user_id(8, 0, 1));
    EXPECT_EQ(start_timer->delay_ms, 30000u);
    auto run = standins.wait_for_run("vlc");
    ASSERT_TRUE(run);
    EXPECT_EQ(kit::joined(run->argv), "vlc --rc-fake-tty --linemodeid 0 --testid 1");

    expect_next(MSG_IPTV_SCAN_STARTED, {0});
    auto first = timer_of_kind(TIMER_KIND_IP_TV_CHANNEL);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->delay_ms, 5000u) << "the first channel always gets 5 s";
    EXPECT_EQ(first->user_id(), tc::timer_user_id(9, 0, 1));
    expect_next(MSG_IPTV_ZAP_RESULT, zap_result(11, 1, 120));
    auto second = timer_of_kind(TIMER_KIND_IP_TV_CHANNEL);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->delay_ms, 4000u);
    slot0.expire(*second);
    expect_next(MSG_IPTV_ZAP_RESULT, zap_result(12, 0, 0));
    auto third = timer_of_kind(TIMER_KIND_IP_TV_CHANNEL);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->delay_ms, 4000u);
    expect_next(MSG_IPTV_ZAP_RESULT, zap_result(13, 1, 80));
    Bytes statistics = {1, 0, 0, 0, 0, 0, 0};
    put_le16(statistics.data() + 1, 80);
    put_le16(statistics.data() + 3, 120);
    put_le16(statistics.data() + 5, 100);
    expect_next(MSG_IPTV_SCAN_RESULT, statistics);
    expect_result({1, 0, 1, 1, 1, 0});
    EXPECT_EQ(received(), channel_line("udp:@239.0.0.1:5001") + channel_line("udp:@239.0.0.2:5002") +
                              channel_line("udp:@239.0.0.3:5003") +
                              "163 2.0.1 0000\n165 2.0.1 0000\n165 2.0.1 0000\n164 2.0.1 0000\n");
}

// Before the player is ready there is no current channel: a zap time then
// changes nothing. A stop tells the player to stop, with no signal; no
// channel answered, so the scan result carries valid 0 only.
TEST_F(IpTvScan, ZapTimeBeforeReadyIsIgnoredAndStopTellsThePlayer)
{
    standins.set("vlc", "READY", "never");
    start();
    send(MSG_TEST_START, scan_start(three, 4).bytes, 0, 1);
    ASSERT_TRUE(kit::eventually([] { return kit::queue_ready(EXT_IP_TV_PROCESS); }, 5000));
    send(MSG_IPTV_ZAP_TIME, {0, 0, 0, 90, 1}, 0, 1);
    send(MSG_TEST_STOP, {}, 0, 1);
    auto grace = timer_of_kind(TIMER_KIND_GRACE);
    ASSERT_TRUE(grace);
    EXPECT_EQ(grace->delay_ms, 3000u);
    expect_next(MSG_IPTV_SCAN_RESULT, Bytes(7, 0));
    expect_result({0, 6, 1, 1, 1, 0});
    EXPECT_EQ(received(), "164 2.0.1 0000\n");
}

// "TC-test-stop" quits the player with SIGQUIT at once and sends it no stop
// message; the scan result and the result follow its end.
TEST_F(IpTvScan, TextStopQuitsThePlayerWithoutAStopMessage)
{
    standins.set("vlc", "ZAP", "-");
    start();
    send(MSG_TEST_START, scan_start(three, 4).bytes, 0, 1);
    expect_next(MSG_IPTV_SCAN_STARTED, {0});
    kit::send_to_slot(TEST_CTRL, MSG_TEXT_COMMAND, tc::text_command({"TC-test-stop", "0", "1"}));
    expect_next(MSG_IPTV_SCAN_RESULT, Bytes(7, 0));
    expect_result({0, 6, 1, 1, 0, 0}, "ended by its signal");
    EXPECT_EQ(received().find("164 "), std::string::npos) << received();
}

// A player that ends before the last channel ends the scan with result 71,
// after the scan result of the channels measured.
TEST_F(IpTvScan, PlayerEndingBeforeTheLastChannel)
{
    standins.set("vlc", "ZAP", "120,-");
    start();
    send(MSG_TEST_START, scan_start(three, 4).bytes, 0, 1);
    expect_next(MSG_IPTV_SCAN_STARTED, {0});
    expect_next(MSG_IPTV_ZAP_RESULT, zap_result(11, 1, 120));
    auto run = standins.wait_for_run("vlc");
    ASSERT_TRUE(run);
    kill(run->pid, SIGKILL);
    Bytes statistics = {1, 0, 0, 0, 0, 0, 0};
    put_le16(statistics.data() + 1, 120);
    put_le16(statistics.data() + 3, 120);
    put_le16(statistics.data() + 5, 120);
    expect_next(MSG_IPTV_SCAN_RESULT, statistics);
    expect_result({0, 71, 1, 1, 0, 0});
}

// A player whose end is not reported after its SIGKILL: "Can't kill IP-TV
// SCAN!" and a result with program ended 0; the late end gives the second
// result, without a second scan result.
TEST_F(IpTvScan, KillThatIsNotReportedEndsByTheWatchdog)
{
    standins.set("vlc", "ZAP", "-");
    start();
    send(MSG_TEST_START, scan_start(three, 4).bytes, 0, 1);
    expect_next(MSG_IPTV_SCAN_STARTED, {0});
    expect_watchdog_result_then_late_end();
    EXPECT_FALSE(drv.wait_for(MSG_IPTV_SCAN_RESULT, 200));
}
