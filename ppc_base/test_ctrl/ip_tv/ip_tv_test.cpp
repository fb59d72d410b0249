// The IP-TV test through real processes: test_ctrl forks the supervisor,
// which runs the player stand-in; the player owns slot 10 and plays a
// scripted series of reports, whose figures reach the controller's queue.
#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"

#include <csignal>
#include <cstdio>
#include <fstream>

using kit::Bytes;
using tc::StartBody;

namespace {

constexpr uint8_t TYPE_IP_TV = 16;
const char* const IGMP_FILE = "/proc/sys/net/ipv4/conf/all/force_igmp_version";

struct Stream {
    uint8_t protocol = 1;
    std::string source;
    kit::Ipv4 address{};
    uint16_t port = 0;
    std::string path;
    uint8_t rtsp_transport = 2;
    uint8_t kasenna = 0;
    uint16_t caching = 300;
    uint8_t igmp_version = 3;
};

struct Limits {
    uint16_t value = 50;
    uint16_t zap_time = 200;
    uint16_t rate = 1000;
};

StartBody ip_tv_start(const Stream& s, const Limits& limits = {})
{
    StartBody body(TYPE_IP_TV);
    body.byte(1, s.protocol).text(2, 80, s.source).address(82, s.address).le16(86, s.port).text(88, 60, s.path);
    body.le16(148, limits.value).le16(150, limits.zap_time).le16(152, limits.rate);
    body.byte(154, s.igmp_version).byte(155, s.rtsp_transport).byte(156, s.kasenna).le16(157, s.caching);
    return body;
}

// 117 as the player's module builds it: the counter block's words 28
// (progress counter) and 34 (rate counter) among its figures.
struct Report {
    uint32_t stream_time_ms;
    uint32_t rate_counter;
    uint16_t rated_value;
    uint16_t interval_ms;
    uint32_t progress_counter = 0;
    uint8_t flag_byte = 0;
    std::string label = "---";
};

Bytes statistics_body(const Report& r)
{
    Bytes b(197, 0);
    for (uint32_t word = 0; word < 35; ++word)
        put_be32(b.data() + 2 + 4 * word, 0x100 + word);
    put_be32(b.data() + 114, r.progress_counter);
    put_be32(b.data() + 138, r.rate_counter);
    put_be32(b.data() + 142, 0xA1A2A3A4);
    b[146] = 0x5E;
    put_be32(b.data() + 147, 0xB1B2B3B4);
    put_be32(b.data() + 151, r.stream_time_ms);
    put_be16(b.data() + 155, r.rated_value);
    put_be16(b.data() + 157, r.interval_ms);
    put_be32(b.data() + 159, 77);
    put_be16(b.data() + 163, 9);
    for (uint32_t i = 0; i < 3; ++i)
        put_be32(b.data() + 165 + 4 * i, 1000 + i);
    b[177] = r.flag_byte;
    std::copy(r.label.begin(), r.label.end(), b.begin() + 178);
    return b;
}

Bytes zap_time_body(uint16_t ms, uint8_t valid)
{
    Bytes b(5, 0);
    put_be16(b.data() + 2, ms);
    b[4] = valid;
    return b;
}

std::string play_item(uint16_t type, const Bytes& body) { return std::to_string(type) + " " + kit::hex_text(body); }

Bytes ctrl_of(const kit::RawMsg& msg) { return Bytes(msg.ctrl, msg.ctrl + 3); }

class IpTv : public tc::PlayerTask {
protected:
    void SetUp() override
    {
        PlayerTask::SetUp();
        std::string conf = root(IGMP_FILE);
        ASSERT_EQ(std::system(("mkdir -p " + conf.substr(0, conf.rfind('/'))).c_str()), 0);
        std::ofstream(conf).flush();
    }

    bool player_got(const std::string& line)
    {
        return kit::eventually([&] { return received().find(line) != std::string::npos; }, 5000);
    }

    std::optional<kit::RawMsg> to_controller(uint16_t type)
    {
        auto msg = drv.read();
        if (msg && msg->type != type)
            ADD_FAILURE() << "message " << msg->type << " where " << type << " was due";
        return msg && msg->type == type ? msg : std::nullopt;
    }
};

struct ArgvCase : kit::NamedRow {
    Stream stream;
    bool eth_up;
    std::vector<std::string> argv; // after "vlc"
};

Stream stream(uint8_t protocol, const std::string& source, kit::Ipv4 address, uint16_t port,
              const std::string& path, uint8_t rtsp_transport = 2, uint8_t kasenna = 0)
{
    Stream s;
    s.protocol = protocol;
    s.source = source;
    s.address = address;
    s.port = port;
    s.path = path;
    s.rtsp_transport = rtsp_transport;
    s.kasenna = kasenna;
    return s;
}

std::vector<std::string> args(const std::string& transport, const std::string& caching, const std::string& kasenna,
                              const std::string& address, bool eth_up = false)
{
    return {transport,      caching,       "300", "--rc-fake-tty", eth_up ? "--iface-addr" : "", eth_up ? "eth0" : "",
            kasenna,        "--linemodeid", "1",  "--testid",      "2",                          address};
}

const ArgvCase argv_cases[] = {
    {"UdpAnyAddress", stream(0, "", {}, 1234, ""), false, args("", "--udp-caching", "", "udp:@:1234")},
    {"UdpGroup", stream(1, "", {239, 1, 1, 1}, 1234, ""), false,
     args("", "--udp-caching", "", "udp:@239.1.1.1:1234")},
    {"UdpGroupOnTheEthernetInterface", stream(1, "", {239, 1, 1, 1}, 1234, ""), true,
     args("", "--udp-caching", "", "udp:@239.1.1.1:1234", true)},
    {"UdpGroupWithSource", stream(2, "192.0.2.7", {232, 1, 2, 3}, 5000, ""), false,
     args("", "--udp-caching", "", "udp:192.0.2.7@232.1.2.3:5000")},
    {"RtspOverTcpKasenna", stream(3, "media.example", {}, 554, "live/ch1", 0, 1), false,
     args("--rtsp-tcp", "--rtsp-caching", "--rtsp-kasenna", "rtsp://media.example:554/live/ch1")},
    {"RtspOverUdpWithoutPort", stream(3, "media.example", {}, 0, "live/ch1", 1), false,
     args("--no-rtsp-tcp", "--rtsp-caching", "", "rtsp://media.example/live/ch1")},
    {"HttpTakesNoRtspTransport", stream(4, "tv.example", {}, 8080, "a.ts", 0), false,
     args("", "--http-caching", "", "http://tv.example:8080/a.ts")},
    {"FtpWithoutPort", stream(5, "files.example", {}, 0, "b.ts"), false,
     args("", "--ftp-caching", "", "ftp://files.example/b.ts")},
    {"Mms", stream(6, "mms.example", {}, 1755, "c"), false, args("", "--mms-caching", "", "mms://mms.example:1755/c")},
};

class IpTvArgv : public IpTv, public testing::WithParamInterface<ArgvCase> {};

struct RefusedCase : kit::NamedRow {
    Stream stream;
};

const RefusedCase refused_cases[] = {
    {"UdpWithoutPort", stream(0, "", {}, 0, "")},
    {"GroupWithoutPort", stream(1, "", {239, 1, 1, 1}, 0, "")},
    {"GroupWithoutAddress", stream(1, "", {}, 1234, "")},
    {"SourceGroupWithEmptySource", stream(2, "", {239, 1, 1, 1}, 1234, "")},
    {"ProtocolWithoutStreamAddress", stream(7, "host", {}, 80, "x")},
};

class IpTvRefused : public IpTv, public testing::WithParamInterface<RefusedCase> {};

} // namespace

TEST_P(IpTvArgv, PlayerCommandLineStartTimerAndIgmpVersion)
{
    const ArgvCase& c = GetParam();
    standins.set("vlc", "READY", "never");
    start();
    if (c.eth_up)
        kit::send_to_slot(TEST_CTRL, MSG_ETH_IF_UP, {}, 1, 0, 0);
    send(MSG_TEST_START, ip_tv_start(c.stream).bytes, 1, 2);
    auto start_timer = slot0.next_start();
    ASSERT_TRUE(start_timer);
    EXPECT_EQ(start_timer->user_id(), tc::timer_user_id(8, 1, 2));
    EXPECT_EQ(start_timer->delay_ms, 30000u);
    auto run = standins.wait_for_run("vlc");
    ASSERT_TRUE(run);
    std::vector<std::string> expected = {"vlc"};
    expected.insert(expected.end(), c.argv.begin(), c.argv.end());
    EXPECT_EQ(run->argv, expected);
    EXPECT_EQ(kit::read_file(root(IGMP_FILE)), "3\n");
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, IpTvArgv, testing::ValuesIn(argv_cases), kit::RowName());

TEST_P(IpTvRefused, EndsAtOnceWithConfigErrorAndNoPlayer)
{
    start();
    send(MSG_TEST_START, ip_tv_start(GetParam().stream).bytes, 0, 1);
    expect_result({0, 81, 1, 0, 0, 0});
    EXPECT_TRUE(standins.runs().empty());
    EXPECT_EQ(kit::read_file(root(IGMP_FILE)), "") << "no IGMP version without a player";
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, IpTvRefused, testing::ValuesIn(refused_cases), kit::RowName());

// Five reports of a group stream: the rate of each is the counter increase
// over the time step of the two reports before it, a rated value or rate
// above its limit rates the stream bad, a report without a new stream time
// has no data. The final counters end the player's run.
TEST_F(IpTv, ReportsAreRatedAndTheResultSumsGoodAndBadTimes)
{
    const Report reports[] = {
        {1000, 500, 10, 1000},  // first report: rate 0, good
        {2000, 1500, 60, 1000}, // rate 1000 (not above), value 60 above 50: bad
        {3000, 4000, 20, 1500}, // rate 2500 above 1000: bad
        {3000, 4000, 30, 700},  // no new stream time: no data
        {4500, 5000, 40, 1200}, // rate 0 (equal stream times before it): good
    };
    struct Expected {
        uint8_t rating;
        uint16_t rate, maximum_rate, maximum_value;
    };
    const Expected expected[] = {{1, 0, 0, 10}, {2, 1000, 1000, 60}, {2, 2500, 2500, 60}, {0, 0, 2500, 60},
                                 {1, 0, 2500, 60}};
    std::string play = play_item(MSG_IPTV_ZAP_TIME, zap_time_body(150, 1));
    for (const Report& r : reports)
        play += "; " + play_item(MSG_IPTV_STATISTICS, statistics_body(r));
    play += "; " + play_item(MSG_IPTV_FINAL_STATS, Bytes(2, 0));
    standins.set("vlc", "PLAY", play);
    start();
    Stream group = stream(1, "", {239, 1, 1, 1}, 1234, "");
    send(MSG_TEST_START, ip_tv_start(group).bytes, 0, 1);

    for (const Expected& e : expected) {
        SCOPED_TRACE("report " + std::to_string(&e - expected + 1));
        auto counters = to_controller(MSG_IPTV_COUNTERS);
        ASSERT_TRUE(counters);
        ASSERT_EQ(counters->body.size(), 22u);
        EXPECT_EQ(ctrl_of(*counters), (Bytes{2, 0, 1}));
        EXPECT_EQ(get_le32(counters->body.data() + 2), 77u);
        EXPECT_EQ(get_le32(counters->body.data() + 18), 1002u);
        auto stats = to_controller(MSG_IPTV_STATS_UDP);
        ASSERT_TRUE(stats);
        ASSERT_EQ(stats->body.size(), 44u);
        EXPECT_EQ(stats->body[2], e.rating);
        EXPECT_EQ(get_le16(stats->body.data() + 5), e.maximum_value);
        EXPECT_EQ(get_le16(stats->body.data() + 7), 150);
        EXPECT_EQ(get_le16(stats->body.data() + 9), 150);
        EXPECT_EQ(get_le16(stats->body.data() + 11), e.rate);
        EXPECT_EQ(get_le16(stats->body.data() + 13), e.maximum_rate);
        EXPECT_EQ(get_le32(stats->body.data() + 16), 0u) << "word 28, the progress counter";
        EXPECT_EQ(get_le32(stats->body.data() + 40), reports[&e - expected].rate_counter) << "word 34";
        auto ext = to_controller(MSG_IPTV_STATS_EXT);
        ASSERT_TRUE(ext);
        ASSERT_EQ(ext->body.size(), 127u);
        EXPECT_EQ(get_le32(ext->body.data() + 2), 0x100u);
        EXPECT_EQ(get_le32(ext->body.data() + 110), 0x100u + 27);
        EXPECT_EQ(get_le32(ext->body.data() + 114), 0xA1A2A3A4u);
        EXPECT_EQ(ext->body[118], 0x5E);
        EXPECT_EQ(get_le16(ext->body.data() + 123), 10);
        EXPECT_EQ(get_le16(ext->body.data() + 125), e.maximum_value);
    }
    auto final_result = to_controller(MSG_IPTV_RESULT_UDP);
    ASSERT_TRUE(final_result);
    Bytes expected_result(51, 0);
    uint8_t* b = expected_result.data();
    put_le16(b + 2, (10 + 60 + 20 + 30 + 40) / 5);
    put_le16(b + 4, 60);
    put_le16(b + 6, 150);
    put_le16(b + 8, 150);
    put_le16(b + 10, uint16_t(5000u * 1000 / 4500));
    put_le16(b + 12, 2500);
    put_le32(b + 14, 2200 / 1000); // good: 1000 + 1200 ms
    put_le32(b + 18, 2500 / 1000); // bad: 1000 + 1500 ms
    for (uint32_t i = 0; i < 7; ++i)
        put_le32(b + 23 + 4 * i, 0x100 + 28 + i);
    put_le32(b + 23, 0);
    put_le32(b + 23 + 24, 5000);
    EXPECT_EQ(final_result->body, expected_result);
    expect_result({0, 71, 1, 1, 1, 0});
    EXPECT_NE(received().find("163 2.0.1 0000\n"), std::string::npos);
}

// A final 111 with no report before it, and a report whose stream time is
// 0: the means have no divisor and come out 0.
TEST_F(IpTv, MeansWithoutReportsOrStreamTimeAreZero)
{
    Report zero_time{0, 900, 5, 1000};
    standins.set("vlc", "PLAY",
                 play_item(MSG_IPTV_FINAL_STATS, Bytes(2, 0)) + "; " +
                     play_item(MSG_IPTV_STATISTICS, statistics_body(zero_time)) + "; " +
                     play_item(MSG_IPTV_FINAL_STATS, Bytes(2, 0)));
    start();
    send(MSG_TEST_START, ip_tv_start(stream(0, "", {}, 1234, "")).bytes, 0, 1);
    auto first = to_controller(MSG_IPTV_RESULT_UDP);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, Bytes(51, 0));
    // After 111 in the running state the final flag is not set: the report
    // is still stored and rated (no data: no stream time yet).
    ASSERT_TRUE(to_controller(MSG_IPTV_COUNTERS));
    auto stats = to_controller(MSG_IPTV_STATS_UDP);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->body[2], 0);
    ASSERT_TRUE(to_controller(MSG_IPTV_STATS_EXT));
    auto second = to_controller(MSG_IPTV_RESULT_UDP);
    ASSERT_TRUE(second);
    EXPECT_EQ(get_le16(second->body.data() + 2), 5);
    EXPECT_EQ(get_le16(second->body.data() + 10), 0) << "stream time 0: no mean rate";
    expect_result({0, 71, 1, 1, 1, 0});
}

// The player is ready and playing but has not reported yet: the stop sends
// it nothing, and the grace timer then ends it.
TEST_F(IpTv, StopBeforeTheFirstReportEndsTheTestByTheGraceTimer)
{
    start();
    send(MSG_TEST_START, ip_tv_start(stream(1, "", {239, 1, 1, 1}, 1234, "")).bytes, 0, 1);
    ASSERT_TRUE(player_got("163 2.0.1 0000\n"));
    send(MSG_TEST_STOP, {}, 0, 1);
    auto grace = timer_of_kind(TIMER_KIND_GRACE);
    ASSERT_TRUE(grace);
    EXPECT_EQ(grace->delay_ms, 3000u);
    slot0.expire(*grace);
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(watchdog->delay_ms, 10000u);
    expect_result({0, 6, 1, 1, 0, 0}, "killed, not exited");
    EXPECT_EQ(received(), "163 2.0.1 0000\n");
}

// A report after the stop tells the player to stop; it ends by itself.
TEST_F(IpTv, ReportAfterStopTellsThePlayerToStop)
{
    start();
    send(MSG_TEST_START, ip_tv_start(stream(1, "", {239, 1, 1, 1}, 1234, "")).bytes, 0, 1);
    ASSERT_TRUE(player_got("163 2.0.1 0000\n"));
    send(MSG_TEST_STOP, {}, 0, 1);
    ASSERT_TRUE(timer_of_kind(TIMER_KIND_GRACE));
    send(MSG_IPTV_STATISTICS, statistics_body({1000, 10, 1, 1000}), 0, 1);
    ASSERT_TRUE(to_controller(MSG_IPTV_COUNTERS));
    expect_result({0, 6, 1, 1, 1, 0});
    EXPECT_EQ(received(), "163 2.0.1 0000\n164 2.0.1 0000\n");
}

// A player that has gone (its queue has no reader) costs the messages to
// it, never test_ctrl itself; the test still ends by its timers.
TEST_F(IpTv, MessagesToAPlayerThatHasGoneAreDropped)
{
    standins.set("vlc", "RUN", "none");
    standins.set("vlc", "WAIT", "signal");
    start();
    send(MSG_TEST_START, ip_tv_start(stream(1, "", {239, 1, 1, 1}, 1234, "")).bytes, 0, 1);
    ASSERT_TRUE(standins.wait_for_run("vlc"));
    {
        kit::SlotQueue player{EXT_IP_TV_PROCESS};
        send(MSG_IPTV_READY, {0, 0}, 0, 1);
        auto play = player.read();
        ASSERT_TRUE(play);
        EXPECT_EQ(play->type, MSG_IPTV_PLAY);
        EXPECT_EQ(play->body, (Bytes{0, 0}));
        send(MSG_IPTV_STATISTICS, statistics_body({1000, 10, 1, 1000}), 0, 1);
        ASSERT_TRUE(to_controller(MSG_IPTV_COUNTERS));
    }
    send(MSG_TEST_STOP, {}, 0, 1);
    auto grace = timer_of_kind(TIMER_KIND_GRACE);
    ASSERT_TRUE(grace);
    send(MSG_IPTV_STATISTICS, statistics_body({2000, 10, 1, 1000}), 0, 1);
    ASSERT_TRUE(drv.wait_for(MSG_IPTV_STATS_EXT));
    ASSERT_TRUE(drv.wait_for(MSG_IPTV_STATS_EXT));
    auto second_grace = timer_of_kind(TIMER_KIND_GRACE);
    ASSERT_TRUE(second_grace);
    slot0.expire(*second_grace);
    expect_result({0, 6, 1, 1, 0, 0});
}

// "TC-test-stop" quits the playing player with SIGQUIT at once, with no
// stop message; the player's end ends the test.
TEST_F(IpTv, TextStopQuitsThePlayer)
{
    start();
    send(MSG_TEST_START, ip_tv_start(stream(1, "", {239, 1, 1, 1}, 1234, "")).bytes, 0, 1);
    ASSERT_TRUE(player_got("163 2.0.1 0000\n"));
    kit::send_to_slot(TEST_CTRL, MSG_TEXT_COMMAND, tc::text_command({"TC-test-stop", "0", "1"}));
    expect_result({0, 6, 1, 1, 0, 0}, "ended by its signal");
    EXPECT_EQ(received(), "163 2.0.1 0000\n");
}

// A player whose end is not reported after its SIGKILL (its supervisor
// is held): the watchdog reports the test with program ended 0 and "Can't
// kill IP-TV!"; the late end gives the second result.
TEST_F(IpTv, KillThatIsNotReportedEndsByTheWatchdog)
{
    start();
    send(MSG_TEST_START, ip_tv_start(stream(1, "", {239, 1, 1, 1}, 1234, "")).bytes, 0, 1);
    ASSERT_TRUE(player_got("163 2.0.1 0000\n"));
    expect_watchdog_result_then_late_end();
}
