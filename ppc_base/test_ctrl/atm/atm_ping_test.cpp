// The ATM loopback ping and the VPI/VCI scan: first with the test playing
// oam_task through its queue (exact steps and reports), then through the
// real oam_task and the device host's simulated far end.
#include "test_ctrl_fixture.h"

#include "board_devices.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "oam_task.h"

#include <set>
#include <utility>
#include <vector>

using kit::Bytes;
using tc::StartBody;

namespace {

// Start messages for a ping or a scan go to the running task, and its loopback requests are read
// from oam_task's queue. The test decodes such a request into channels, answers with hand-built
// progress and end reports, and compares what the controller's queue receives. A request has to be
// read before it is answered, and the end report comes last because it lets the task move on. The
// later fixture runs the real oam_task instead and expires its timers by hand. Bodies exchanged
// with oam_task are big-endian, those exchanged with the controller little-endian.
constexpr uint8_t TYPE_ATM_PING = 5;
constexpr uint8_t TYPE_VPI_VCI_SCAN = 6;

StartBody atm_ping_start(uint16_t timeout_ms, uint8_t vpi, uint16_t vci, uint32_t cells, uint8_t kind)
{
    StartBody body(TYPE_ATM_PING);
    body.le16(1, timeout_ms).byte(3, vpi).le16(4, vci).le32(6, cells).byte(10, kind);
    return body;
}

// The offsets lie one above the scan's own parameter offsets: the time-out written at 7 is read as
// parameter 6, the cells at 9 as parameter 8. The defaults are non-zero because the scan refuses 0
// for either.
StartBody scan_start(uint8_t first_vpi, uint8_t last_vpi, uint16_t first_vci, uint16_t last_vci,
                     uint16_t timeout_ms = 100, uint32_t cells = 1)
{
    StartBody body(TYPE_VPI_VCI_SCAN);
    body.byte(1, first_vpi).byte(2, last_vpi).le16(3, first_vci).le16(5, last_vci).le16(7, timeout_ms).le32(9, cells);
    return body;
}

// The fields stand in the order of the request's entries, VCI before VPI, so {35, 8, 5, 3} is VCI
// 35 on VPI 8 with loopback code 5 and 3 cells.
struct Channel {
    uint32_t vci, vpi;
    uint8_t code;
    uint32_t cells;
    bool operator==(const Channel&) const = default;
};

std::vector<Channel> channels_of(const kit::RawMsg& req)
{
    std::vector<Channel> channels;
    // The channel count stands at 40 and the entries follow from 44, 13 bytes apiece (4 + 4 + 1 +
    // 4). The second starts at 57 and ends at 70, the body length that request() expects, so a
    // request has room for two.
    for (uint32_t c = 0; c < get_be32(req.body.data() + 40); ++c) {
        const uint8_t* d = req.body.data() + 44 + 13 * c;
        channels.push_back({get_be32(d), get_be32(d + 4), d[8], get_be32(d + 9)});
    }
    return channels;
}

// 241 as oam_task sends it.
Bytes progress(uint32_t status, uint32_t us, uint8_t tag, uint32_t vci, uint32_t vpi)
{
    // Bytes 0 to 2 stay zero and the fields follow unaligned from 3. 23 bytes is also the least
    // the scan accepts; a shorter report would be dropped.
    Bytes body(23, 0);
    // Status 1 reports a sent cell; the scan takes other values as a reply.
    put_be32(body.data() + 3, status);
    put_be32(body.data() + 7, us);
    put_be32(body.data() + 11, tag);
    put_be32(body.data() + 15, vci);
    put_be32(body.data() + 19, vpi);
    return body;
}

// 240 with one or two channels; channel results numbered 1, 2, ...
Bytes ping_result(uint32_t cause, uint32_t channels = 1)
{
    // Cause, count and sixteen figures make 8 + 16 * 4 = 72 bytes. The scan needs just the first 8
    // and reads the cause alone.
    Bytes body(72, 0);
    put_be32(body.data(), cause);
    put_be32(body.data() + 4, channels);
    // Distinct figures make a swapped or shifted word visible when the ping's end report is
    // compared.
    for (uint32_t i = 0; i < 16; ++i)
        put_be32(body.data() + 8 + 4 * i, i + 1);
    return body;
}

class AtmPing : public tc::TestCtrlTask {
protected:
    // The next 238 to oam_task, checked for the common fields.
    std::optional<kit::RawMsg> request()
    {
        // An empty result goes back to the caller, which has to assert on it before using the
        // request. The checks below are non-fatal, so a request with a wrong field is still
        // returned.
        auto req = oam.wait_for(MSG_ATM_PING_REQ);
        if (!req)
            return req;
        EXPECT_EQ(req->body.size(), 70u);
        EXPECT_EQ(get_be32(req->body.data()), uint32_t(TEST_CTRL));
        EXPECT_EQ(Bytes(req->body.begin() + 8, req->body.begin() + 24), Bytes(16, 0xFF));
        // The string is read up to its first zero byte; its field ends at 40, where the channel
        // count begins.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(req->body.data() + 24)), "0.9.14");
        return req;
    }

    // Sends with the control bytes that the requests carry: 2, 0 and the test id. The tests using
    // this fixture run under id 1, hence the default.
    void from_oam(uint16_t type, const Bytes& body, uint8_t test_id = 1)
    {
        kit::send_to_slot(TEST_CTRL, type, body, 2, 0, test_id);
    }

    kit::SlotQueue oam{OAM_TASK};
};

// The ping's one channel, its cells' reports and its end.
TEST_F(AtmPing, LoopsCellsAndEndsWithTheLastChannelsFigures)
{
    start();
    send(MSG_TEST_START, atm_ping_start(500, 8, 35, 3, 1).bytes, 0, 1);
    auto req = request();
    ASSERT_TRUE(req);
    EXPECT_EQ(Bytes(req->ctrl, req->ctrl + 3), (Bytes{2, 0, 1}));
    EXPECT_EQ(get_be32(req->body.data() + 4), 500u);
    // Kind 1 has become loopback code 5 on the ping's own VCI.
    EXPECT_EQ(channels_of(*req), (std::vector<Channel>{{35, 8, 5, 3}}));

    from_oam(MSG_ATM_PING_PROGRESS, progress(1, 10, 7, 35, 8));
    auto sent = drv.wait_for(MSG_ATM_PING_SENT);
    ASSERT_TRUE(sent);
    // The tag 7 takes four bytes, then VPI 8 and VCI 35 two each, low byte first. The time of 10
    // does not appear in a sent report.
    EXPECT_EQ(sent->body, (Bytes{7, 0, 0, 0, 8, 0, 35, 0}));
    from_oam(MSG_ATM_PING_PROGRESS, progress(2, 0x12345, 7, 35, 8));
    auto reply = drv.wait_for(MSG_ATM_PING_REPLY);
    ASSERT_TRUE(reply);
    // The reply adds the time as 16 bits: of 0x12345 the low half 0x2345 is expected, sent as 45
    // 23.
    EXPECT_EQ(reply->body, (Bytes{7, 0, 0, 0, 8, 0, 35, 0, 0x45, 0x23}));

    from_oam(MSG_ATM_PING_RESULT, ping_result(0));
    auto end = drv.wait_for(MSG_ATM_PING_END);
    ASSERT_TRUE(end);
    ASSERT_EQ(end->body.size(), 28u);
    // Seven big-endian figures of the end report come out little-endian in the same order, 7 * 4 =
    // 28 bytes.
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(get_le32(end->body.data() + 4 * i), i + 1);
    auto shown = expect_result({1, 0, 1, 0, 0, 0});
    ASSERT_TRUE(shown);
    EXPECT_EQ(result(common)->body, shown->body);
}

// ok and code are the first two bytes of the result body.
struct CauseCase : kit::NamedRow {
    uint32_t cause;
    uint8_t ok;
    uint8_t code;
};

// Cause 9 stands for values outside the known ones, which must still end the test with a code of
// its own.
const CauseCase cause_cases[] = {
    {"Done", 0, 1, 0},          {"NotConfirmed", 1, 0, 37}, {"Stopped", 2, 0, 6},
    {"DriverError", 3, 0, 39}, {"UnknownCause", 9, 0, 40},
};

class AtmPingCause : public AtmPing, public testing::WithParamInterface<CauseCase> {};

TEST_P(AtmPingCause, GivesTheResult)
{
    start();
    send(MSG_TEST_START, atm_ping_start(500, 8, 35, 3, 0).bytes, 0, 1);
    ASSERT_TRUE(request());
    from_oam(MSG_ATM_PING_PROGRESS, progress(1, 10, 0, 35, 8)); // presets 30
    // The end report must replace the preset, so cause 0 gives code 0 and not 30.
    from_oam(MSG_ATM_PING_RESULT, ping_result(GetParam().cause));
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body[0], GetParam().ok);
    EXPECT_EQ(shown->body[1], GetParam().code);
    // Starts again under the same id 1. The expected code 3 is the one for a refused start, so
    // this second test leaves nothing running.
    send(MSG_TEST_START, StartBody(23).bytes, 0, 1);
    EXPECT_EQ(result(drv)->body[1], 3) << "the record was freed, the task runs";
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, AtmPingCause, testing::ValuesIn(cause_cases), kit::RowName());

struct RefusedCase : kit::NamedRow {
    StartBody body;
};

// Each row spoils one parameter of a set that would otherwise run. A ping of 0 cells is not among
// them, since it runs until it is stopped, whereas a scan step of 0 cells would never lead to the
// next.
const RefusedCase refused_cases[] = {
    {"PingTimeoutZero", atm_ping_start(0, 8, 35, 3, 0)},
    {"PingKindAboveTheTable", atm_ping_start(500, 8, 35, 3, 4)},
    {"ScanFirstVpiAboveLast", scan_start(3, 2, 32, 34)},
    {"ScanFirstVciAboveLast", scan_start(0, 2, 35, 34)},
    {"ScanTimeoutZero", scan_start(0, 2, 32, 34, 0)},
    {"ScanNoCells", scan_start(0, 2, 32, 34, 100, 0)},
};

class AtmPingRefused : public AtmPing, public testing::WithParamInterface<RefusedCase> {};

// Parameters that cannot run end the test at its start, with nothing sent
// to oam_task.
TEST_P(AtmPingRefused, EndsAtTheStart)
{
    start();
    send(MSG_TEST_START, GetParam().body.bytes, 0, 1);
    expect_result({0, 3, 1, 0, 0, 0});
    // Waiting for silence after the result means that the start has already been handled, so a
    // request sent along with it would be seen.
    EXPECT_TRUE(oam.quiet(300));
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, AtmPingRefused, testing::ValuesIn(refused_cases), kit::RowName());

// A stop is 239 to oam_task; its 240 ends the test with 6. A stop that gets
// no answer ends it when the watchdog expires.
TEST_F(AtmPing, StopEndsWithTheStoppedCause)
{
    start();
    // 0 cells keep the ping going, so the stop cannot race with a natural end.
    send(MSG_TEST_START, atm_ping_start(500, 8, 35, 0, 0).bytes, 0, 1);
    ASSERT_TRUE(request());
    send(MSG_TEST_STOP, {}, 0, 1);
    auto stop = oam.wait_for(MSG_ATM_PING_STOP);
    ASSERT_TRUE(stop);
    EXPECT_EQ(Bytes(stop->ctrl, stop->ctrl + 3), (Bytes{2, 0, 1}));
    from_oam(MSG_ATM_PING_RESULT, ping_result(2));
    expect_result({0, 6, 1, 0, 0, 0});
}

TEST_F(AtmPing, StopWithoutAnswerEndsByTheWatchdog)
{
    start();
    send(MSG_TEST_START, scan_start(0, 2, 32, 34).bytes, 0, 1);
    ASSERT_TRUE(request());
    send(MSG_TEST_STOP, {}, 0, 1);
    ASSERT_TRUE(oam.wait_for(MSG_ATM_PING_STOP));
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(watchdog->delay_ms, 10000u);
    // The test answers for slot 0, so the expiry is delivered at once and the 10 seconds are not
    // waited for.
    slot0.expire(*watchdog);
    expect_result({0, 6, 1, 0, 0, 0});
}

// One scan step: which VPI/VCI it probes, with which codes.
struct Step {
    bool f4;
    uint32_t vpi;
    uint32_t vci; // of an F5 step
    // Compares the VCI of F4 steps too, so the expected and the recorded walk both put 0 there.
    bool operator==(const Step&) const = default;
};

// Lets a failed comparison of two walks print readable steps.
std::ostream& operator<<(std::ostream& os, const Step& s)
{
    return os << (s.f4 ? "F4 " : "F5 ") << s.vpi << "/" << s.vci;
}

struct ScanCase : kit::NamedRow {
    StartBody start;
    std::set<uint32_t> f4_answers;                   // VPIs
    std::set<std::pair<uint32_t, uint32_t>> f5_answers; // {VPI, VCI}
    // The expected order: F4 probes by rising VPI, the F5 steps of a VPI directly after its
    // answered probe, and the F5 steps of the silent VPIs at the end.
    std::vector<Step> walk;
    uint8_t found;
    uint8_t ok;
    uint8_t code;
};

std::vector<Step> f5_steps(uint32_t vpi, uint32_t first, uint32_t last)
{
    std::vector<Step> steps;
    // Both ends are included. The 32-bit counter also ends for a last VCI of 65535, where a 16-bit
    // one would wrap.
    for (uint32_t vci = first; vci <= last; ++vci)
        steps.push_back({false, vpi, vci});
    return steps;
}

std::vector<Step> joined(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// With VPIs 0 to 2 and VPI 1 answering, the probe of 1 is followed by its VCIs 32 to 34, then VPI
// 2 is probed. The silent pass restarts at VPI 0, skips 1, which is marked as scanned, and ends
// with 2. That makes 12 steps, as many as without an answer, in another order.
const ScanCase scan_cases[] = {
    {"NoAnswer", scan_start(0, 2, 32, 34), {}, {},
     joined({{{true, 0, 0}, {true, 1, 0}, {true, 2, 0}}, f5_steps(0, 32, 34), f5_steps(1, 32, 34), f5_steps(2, 32, 34)}),
     0, 0, 38},
    {"VpiOneAnswers", scan_start(0, 2, 32, 34), {1}, {{1, 33}},
     joined({{{true, 0, 0}, {true, 1, 0}}, f5_steps(1, 32, 34), {{true, 2, 0}}, f5_steps(0, 32, 34),
             f5_steps(2, 32, 34)}),
     1, 1, 0},
    // The last VPI answers F4 but no F5 probe: the walk ends past the
    // range, and without an answered F5 probe nothing was found.
    {"LastVpiAnswersF4Only", scan_start(0, 1, 32, 33), {1}, {},
     joined({{{true, 0, 0}, {true, 1, 0}}, f5_steps(1, 32, 33), f5_steps(0, 32, 33)}), 0, 0, 38},
    {"LastVpiAnswersBoth", scan_start(0, 1, 32, 33), {1}, {{1, 32}},
     joined({{{true, 0, 0}, {true, 1, 0}}, f5_steps(1, 32, 33), f5_steps(0, 32, 33)}), 1, 1, 0},
};

class VpiVciScan : public AtmPing, public testing::WithParamInterface<ScanCase> {};

// Each step is answered as the case says: at most one sent and one reply
// report a step, then the verdict.
TEST_P(VpiVciScan, WalksTheRange)
{
    const ScanCase& c = GetParam();
    start();
    send(MSG_TEST_START, c.start.bytes, 0, 1);
    std::vector<Step> walk;
    // Runs one round more than the expected walk: that round waits 300 ms for a step that must not
    // come. A surplus step would be recorded and fail the comparison below.
    for (size_t i = 0; i <= c.walk.size(); ++i) {
        auto req = oam.wait_for(MSG_ATM_PING_REQ, i < c.walk.size() ? 5000 : 300);
        if (!req)
            break;
        std::vector<Channel> ch = channels_of(*req);
        ASSERT_EQ(ch.size(), 2u);
        // An F4 step puts VCI 4 in its first channel and 3 in its second. The cases start at VCI
        // 32, so an F5 step cannot be mistaken for one.
        bool f4 = ch[0].vci == 4;
        walk.push_back({f4, ch[0].vpi, f4 ? 0 : ch[0].vci});
        if (f4) {
            EXPECT_EQ(ch[1].vci, 3u);
        } else {
            EXPECT_EQ(ch[0].code, 5);
            EXPECT_EQ(ch[1].code, 4);
            EXPECT_EQ(ch[1].vci, ch[0].vci);
        }
        // Both channels report their cell, yet a single sent message may reach the controller. The
        // replies follow in the same way.
        for (const Channel& one : ch)
            from_oam(MSG_ATM_PING_PROGRESS, progress(1, 10, 0, one.vci, one.vpi));
        bool answers = f4 ? c.f4_answers.count(ch[0].vpi) : c.f5_answers.count({ch[0].vpi, ch[0].vci});
        if (answers)
            for (const Channel& one : ch)
                from_oam(MSG_ATM_PING_PROGRESS, progress(2, 10, 0, one.vci, one.vpi));
        // Has to come after the progress reports: it makes the task send the next step, which
        // clears the marks that hold back a second report.
        from_oam(MSG_ATM_PING_RESULT, ping_result(0, 2));
        // Reads the very next message instead of waiting for a type, so a duplicate report of the
        // step before would turn up here and fail the type check.
        auto sent = drv.read();
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->type, f4 ? MSG_VP_SCAN_SENT : MSG_VC_SCAN_SENT);
        EXPECT_EQ(get_le16(sent->body.data()), ch[0].vpi);
        if (answers) {
            auto reply = drv.read();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->type, f4 ? MSG_VP_SCAN_REPLY : MSG_VC_SCAN_REPLY);
            // The reply to an F4 probe holds the VPI alone, two bytes, so there is no VCI to read.
            if (!f4) {
                EXPECT_EQ(get_le16(reply->body.data() + 2), ch[0].vci);
            }
        }
    }
    EXPECT_EQ(walk, c.walk);
    auto found = drv.wait_for(MSG_VPI_VCI_SCAN_RESULT);
    ASSERT_TRUE(found);
    // The braces make a body of one byte with this value; parentheses would make a body of that
    // many zero bytes.
    EXPECT_EQ(found->body, Bytes{c.found});
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body[0], c.ok);
    EXPECT_EQ(shown->body[1], c.code);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, VpiVciScan, testing::ValuesIn(scan_cases), kit::RowName());

// A stop during a scan: 239, and oam_task's end with cause 2 gives 6.
TEST_F(AtmPing, ScanStopGivesTheStopResult)
{
    start();
    send(MSG_TEST_START, scan_start(0, 2, 32, 34).bytes, 0, 1);
    ASSERT_TRUE(request());
    // Stops by text command, which reaches the same stop handler as the stop message used in the
    // other tests.
    kit::send_to_slot(TEST_CTRL, MSG_TEXT_COMMAND, tc::text_command({"TC-test-stop", "0", "1"}));
    ASSERT_TRUE(oam.wait_for(MSG_ATM_PING_STOP));
    from_oam(MSG_ATM_PING_RESULT, ping_result(2, 2));
    expect_result({0, 6, 1, 0, 0, 0});
    EXPECT_TRUE(oam.quiet(300)) << "no further step";
}

// Through the real oam_task and the device host's far end: the test plays
// slot 0, xdsl_ctrl and line_mode_ctrl besides the controller.
class AtmPingThroughOam : public tc::TestCtrlTask {
protected:
    void start_both()
    {
        ASSERT_TRUE(devhost.serving());
        oam_task_child = std::make_unique<kit::TaskChild>(OAM_TASK, nullptr, oam_task, slot0.queue());
        ASSERT_TRUE(oam_task_child->started()) << oam_task_child->err();
        start();
        kit::send_to_slot(OAM_TASK, MSG_XDSL_STAT_START, {LINE_MODE_CTRL, 8, 0, 0, 0, 0}, 1, 0, 8);
        // Waits until oam_task has answered, so that the link start is handled before a loopback
        // request arrives.
        ASSERT_TRUE(line_mode.wait_for(MSG_ATM_LINK_STATUS));
    }

    void TearDown() override
    {
        // The pointer is empty if start_both gave up before creating the child. The check comes
        // before the base class's teardown, so it sees whether oam_task ended during the test
        // itself.
        if (oam_task_child) {
            EXPECT_FALSE(oam_task_child->wait(0)) << "oam_task ended:\n" << oam_task_child->err();
        }
        tc::TestCtrlTask::TearDown();
        oam_task_child.reset();
    }

    // Plays slot 0 for oam_task until the controller has the test's result:
    // a channel's timer that follows its stop was restarted by the
    // driver's confirmation; it expires once the far end's answer has been
    // shown (a scan shows one answer a step: the other channel's timer
    // expires a few rounds later), and moves the loopback on.
    std::vector<kit::RawMsg> run_to_result()
    {
        std::vector<kit::RawMsg> shown;
        // User ids of timers that were stopped and have not been started again since.
        std::set<uint32_t> stopped;
        std::vector<kit::TimerRequest> answered_cells;
        int held_rounds = 0;
        // The bound turns a lost report into a failure instead of an endless loop.
        for (int rounds = 0; rounds < 2000; ++rounds) {
            while (auto msg = drv.read(0)) {
                shown.push_back(*msg);
                if (msg->type == MSG_TEST_RESULT)
                    return shown;
                if (msg->type == MSG_ATM_PING_REPLY || msg->type == MSG_VP_SCAN_REPLY ||
                    msg->type == MSG_VC_SCAN_REPLY)
                    held_rounds = 10;
            }
            // Counts only while a timer waits. Without a new reply the count starts from 0 and
            // passes 10 in the eleventh round, which is how the scan's second channel gets its
            // turn.
            if (!answered_cells.empty() && ++held_rounds > 10) {
                for (const kit::TimerRequest& timer : answered_cells)
                    slot0.expire(timer);
                answered_cells.clear();
                held_rounds = 0;
            }
            auto timer = slot0.next_start(20);
            // Stops read on the way to this start are noted first, because the stop comes before
            // the restart that it explains.
            for (const kit::RawMsg& other : slot0.others)
                if (other.type == MSG_TIMER_STOP && other.body.size() >= 12)
                    stopped.insert(get_be32(other.body.data() + 4));
            slot0.others.clear();
            // erase gives 1 only for an id that was stopped, and uses that stop up. A cell's first
            // timer has no stop before it and is left alone; expiring it would count as a missing
            // answer. Timers of other tasks are ignored.
            if (timer && timer->owner == OAM_TASK && stopped.erase(timer->user_id()))
                answered_cells.push_back(*timer);
        }
        ADD_FAILURE() << "no result";
        return shown;
    }

    kit::DevHost devhost;
    kit::SlotQueue xdsl{XDSL_CTRL};
    kit::SlotQueue line_mode{LINE_MODE_CTRL};
    std::unique_ptr<kit::TaskChild> oam_task_child;
};

std::vector<uint16_t> types_of(const std::vector<kit::RawMsg>& msgs)
{
    std::vector<uint16_t> types;
    for (const kit::RawMsg& m : msgs)
        types.push_back(m.type);
    return types;
}

TEST_F(AtmPingThroughOam, PingOfThreeCellsIsAnswered)
{
    start_both();
    send(MSG_TEST_START, atm_ping_start(200, 8, 35, 3, 1).bytes, 0, 1);
    std::vector<kit::RawMsg> shown = run_to_result();
    // 30 and 31 are a sent cell and its reply, 32 the end and 11 the result. The alternation shows
    // that a cell goes out after the one before was answered.
    EXPECT_EQ(types_of(shown), (std::vector<uint16_t>{30, 31, 30, 31, 30, 31, 32, 11}));
    ASSERT_EQ(shown.size(), 8u);
    const uint8_t* end = shown[6].body.data();
    EXPECT_EQ(get_le32(end), 3u) << "sent";
    EXPECT_EQ(get_le32(end + 4), 3u) << "replies";
    EXPECT_EQ(tc::head6(shown[7]), (Bytes{1, 0, 1, 0, 0, 0}));
}

TEST_F(AtmPingThroughOam, ScanFindsTheFarEndOnEveryChannel)
{
    start_both();
    send(MSG_TEST_START, scan_start(0, 1, 32, 32).bytes, 0, 1);
    // With one VCI per VPI, each VPI gives an F4 pair 36, 37 and an F5 pair 38, 39. Both VPIs are
    // then marked, so the silent pass skips to its end and the verdict 33 comes at once, followed
    // by the result.
    std::vector<kit::RawMsg> shown = run_to_result();
    // The simulated far end answers every loopback: both VPIs answer F4,
    // their VCI answers F5.
    EXPECT_EQ(types_of(shown), (std::vector<uint16_t>{36, 37, 38, 39, 36, 37, 38, 39, 33, 11}));
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2].body, Bytes{1});
    EXPECT_EQ(tc::head6(shown.back()), (Bytes{1, 0, 1, 0, 0, 0}));
}

// A second loopback while one runs is refused by oam_task: the second
// test ends with the driver error, the first runs on.
TEST_F(AtmPingThroughOam, BusyOamTaskEndsTheSecondTest)
{
    start_both();
    // 0 cells keep the first ping, and with it oam_task, busy for the whole test.
    send(MSG_TEST_START, atm_ping_start(200, 8, 35, 0, 0).bytes, 0, 1);
    // The first cell's report proves that oam_task has taken the first loopback before the second
    // is requested.
    ASSERT_TRUE(drv.wait_for(MSG_ATM_PING_SENT));
    send(MSG_TEST_START, atm_ping_start(200, 8, 36, 1, 0).bytes, 0, 2);
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{2, 0, 2}));
    EXPECT_EQ(tc::head6(*shown), (Bytes{0, 39, 1, 0, 0, 0}));
    // That this stop gives a result under id 1 with code 6 shows that the refusal left the first
    // ping running.
    send(MSG_TEST_STOP, {}, 0, 1);
    auto stopped = result(drv);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(Bytes(stopped->ctrl, stopped->ctrl + 3), (Bytes{2, 0, 1}));
    EXPECT_EQ(stopped->body[1], 6);
}

} // namespace
